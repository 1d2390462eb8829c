-- A CPU-bound Lua workload for bench/runtime: calls (a recursive function), table
-- stores and a sort, string building and pattern matching; integers only.
local rounds = tonumber(arg and arg[1]) or 1

local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end

local total = 0
for r = 1, rounds do
  total = total + fib(18)
  local t = {}
  for i = 1, 1500 do t[i] = (i * 7919 + r) % 1009 end
  table.sort(t)
  local parts = {}
  for i = 1, 150 do parts[#parts + 1] = tostring(t[i * 10]) end
  local s = table.concat(parts, ",")
  local words = 0
  for w in s:gmatch("%d+") do words = words + #w end
  total = (total + #s + words) % 1000000007
end
print("lua: " .. rounds .. " rounds: " .. total)
