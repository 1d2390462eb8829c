-- Long runs inside one call of the interpreter's loop: Lua-to-Lua calls (a recursive
-- function) and a sort that calls back into the interpreter, each many times over.
local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end

local calls = 0
for r = 1, 400 do calls = calls + fib(18) end
print("fib: " .. calls)

local first = 0
for r = 1, 15000 do
  local t = {}
  for i = 1, 100 do t[i] = (i * 7919 + r) % 1009 end
  table.sort(t, function(a, b) return a > b end)
  first = (first + t[1] * r) % 1000003
end
print("sort: " .. first)
