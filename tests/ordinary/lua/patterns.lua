-- String patterns and the string library.
local s = "Gloamhold 2: key=value; other = 42 ; path=Data/x.txt"
print("find", s:find("key"), s:find("%d+"), s:find(".", 1, true), s:find("(%a+)%s*=%s*(%w+)"))
for k, v in s:gmatch("(%w+)%s*=%s*([%w/%.]+)") do io.write(k, "->", v, " ") end
print()
print("match", s:match("^(%a+)"), s:match("(%d+)$"), ("  trim me  "):match("^%s*(.-)%s*$"), ("2024-01-03"):match("(%d+)-(%d+)-(%d+)"))
print("gsub", s:gsub("%s", "_"), ("hello world"):gsub("o", {o = "0"}), ("abc"):gsub("%w", "%0%0"),
  ("hello"):gsub("l+", function(m) return "[" .. #m .. "]" end))
print("balanced", ("f(a(b)c) g(d)"):match("%b()"), ("THE (quick) fox"):find("%f[%a]%a+%f[%A]"))
print("classes", ("a1 B2_c3!"):gsub("%A", "."), ("x\ty\nz"):gsub("%c", "^"), ("MiXeD"):upper(), ("MiXeD"):lower())
print("rep", ("ab"):rep(3, "-"), ("x"):rep(0), #("xyz"):rep(1000))
print("sub", ("abcdef"):sub(2, 4), ("abcdef"):sub(-3), ("abcdef"):sub(5, 100), ("abcdef"):sub(0))
print("byte", ("ABC"):byte(1, -1), string.char(72, 105, 33), ("\xff\0\1"):byte(1, 3))
print("reverse", ("stressed"):reverse(), ("%d"):format(7), #"\u{48}\u{49}\u{20AC}")
local csv = "name,score,,comment with spaces,last"
local fields = {}
for f in (csv .. ","):gmatch("([^,]*),") do fields[#fields + 1] = "<" .. f .. ">" end
print("csv", #fields, table.concat(fields))
print("pack", string.pack("<i4", 258):byte(1, -1))
print("unpack", string.unpack("<i2 >i2 z", "\1\0\0\1hi\0"))
print("packsize", string.packsize("i4 i8 d"), #string.pack("s1", "abc"))
local words = {}
for w in ("one two  three   four"):gmatch("%S+") do words[#words + 1] = w end
print("split", #words, table.concat(words, "|"))
print("escape", ("a.b*c"):gsub("%p", "%%%0"), ("50%"):find("%", 1, true))
local template = "Hello $name, you are $age years old"
print("template", (template:gsub("%$(%w+)", {name = "Ada", age = 36})))
print("utf8", utf8.char(72, 228, 8364, 128512), utf8.len("h\u{e4}\u{20AC}"), utf8.codepoint("\u{20AC}"))
