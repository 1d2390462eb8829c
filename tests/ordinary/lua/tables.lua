-- Tables: arrays, hashes (printed in sorted order), table library, metatables.
local t = {}
for i = 1, 20 do t[i] = (i * 7919) % 101 end
print("len", #t, table.concat(t, " "))
table.sort(t)
print("sorted", table.concat(t, " "))
table.sort(t, function(a, b) return a > b end)
print("desc", table.concat(t, " ", 1, 8))
table.insert(t, 1, -1); table.insert(t, 99); print("insert", t[1], t[#t], #t, table.remove(t), table.remove(t, 1), #t)
print("move", table.concat(table.move({1, 2, 3, 4, 5}, 2, 4, 1), ","))

local words = {}
for w in ("the cat sat on the mat with the hat and the bat sat flat"):gmatch("%a+") do
  words[w] = (words[w] or 0) + 1
end
local keys = {}
for k in pairs(words) do keys[#keys + 1] = k end
table.sort(keys)
local out = {}
for _, k in ipairs(keys) do out[#out + 1] = k .. "=" .. words[k] end
print("counts", table.concat(out, " "))

local Vec = {}
Vec.__index = Vec
function Vec.new(x, y) return setmetatable({x = x, y = y}, Vec) end
function Vec.__add(a, b) return Vec.new(a.x + b.x, a.y + b.y) end
function Vec.__mul(a, k) return Vec.new(a.x * k, a.y * k) end
function Vec.__eq(a, b) return a.x == b.x and a.y == b.y end
function Vec.__lt(a, b) return a:len2() < b:len2() end
function Vec.__tostring(v) return "(" .. v.x .. "," .. v.y .. ")" end
function Vec.__len(v) return 2 end
function Vec:len2() return self.x * self.x + self.y * self.y end
local a, b = Vec.new(1, 2), Vec.new(3.5, -4)
print("vec", tostring(a + b), tostring(a * 3), a == Vec.new(1, 2), a < b, #a, (a + b):len2())

local defaults = setmetatable({}, {__index = function(_, k) return "default-" .. k end,
  __newindex = function(tt, k, v) rawset(tt, k, v * 2) end})
defaults.x = 21
print("meta", defaults.x, defaults.y, rawget(defaults, "y"))

local calls = setmetatable({}, {__call = function(self, a1, a2) return a1 .. "+" .. a2 end})
print("call", calls("p", "q"))

local big = {}
for i = 1, 10000 do big[i] = i end
for i = 1, 10000, 2 do big[i] = nil end
local n, sum = 0, 0
for k, v in pairs(big) do n = n + 1; sum = sum + v end
print("sparse", n, sum)
local nested = {a = {b = {c = {d = "deep"}}}, list = {{1}, {2, 3}, {4, 5, 6}}}
local total = 0
for _, l in ipairs(nested.list) do for _, v in ipairs(l) do total = total + v end end
print("nested", nested.a.b.c.d, total, #nested.list[3])
print("next", next({}), type(next), select("#", table.unpack({1, nil, 3}, 1, 3)))
