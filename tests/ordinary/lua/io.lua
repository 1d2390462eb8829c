-- Files under Data/: write, read back, lines, numbers, seek, append, binary, remove, rename.
local f = assert(io.open("Data/out.txt", "w"))
f:write("first line\n", 42, " ", 3.5, "\n", "third\n")
for i = 1, 5 do f:write(string.format("row %d %.2f\n", i, i / 3)) end
f:close()

local lines = {}
for l in io.lines("Data/out.txt") do lines[#lines + 1] = l end
print("lines", #lines, lines[1], lines[#lines])

f = assert(io.open("Data/out.txt", "r"))
print("read", f:read("l"), f:read("n"), f:read("n"), f:read("L"), f:read(3))
print("seek", f:seek("cur"), f:seek("set", 6), f:read(4), f:seek("end"))
f:close()

f = assert(io.open("Data/out.txt", "a"))
f:write("appended\n")
f:close()
f = assert(io.open("Data/out.txt", "rb"))
local all = f:read("a")
f:close()
print("size", #all, select(2, all:gsub("\r\n", "")), select(2, all:gsub("\n", "")))

f = assert(io.open("Data/bytes.bin", "wb"))
local bytes = {}
for i = 0, 255 do bytes[#bytes + 1] = string.char(i) end
f:write(table.concat(bytes), "\r\n\n\26end")
f:close()
f = assert(io.open("Data/bytes.bin", "rb"))
local back = f:read("a")
f:close()
print("binary", #back, back:byte(11), back:byte(14), back:sub(-3))

local words = assert(io.open("Data/words.txt", "r"))
local count, longest = 0, ""
for w in words:lines() do
  count = count + 1
  if #w > #longest then longest = w end
end
words:close()
print("words", count, longest)

print("rename", os.rename("Data/bytes.bin", "Data/moved.bin"), io.open("Data/bytes.bin") == nil)
print("remove", os.remove("Data/moved.bin"), io.open("Data/moved.bin") == nil)
print("missing", io.open("Data/no-such-file.txt"))
io.write("stdout ", 1, " ", 2.5, "\n")
io.stdout:write("via io.stdout\n")
print("type", io.type(f), io.type(io.stdout), io.type(42))
