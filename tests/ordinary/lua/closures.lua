-- Closures, upvalues, recursion, varargs. No coroutine yields: Lua 5.4 leaves a yielding
-- coroutine by longjmp, as it leaves a frame on an error.
local function counter(start, step)
  local n = start
  return function() n = n + step; return n end, function() return n end
end
local inc, get = counter(10, 3)
inc(); inc()
print("counter", get(), inc(), get())

local adders = {}
for i = 1, 5 do adders[i] = function(x) return x + i * i end end
local acc = 0
for i = 1, 5 do acc = acc + adders[i](i) end
print("adders", acc)

local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print("fib", fib(20), fib(25))

local memo = setmetatable({}, {__mode = "k"})
local function ackermann(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ackermann(m - 1, 1) end
  return ackermann(m - 1, ackermann(m, n - 1))
end
print("ackermann", ackermann(2, 3), ackermann(3, 3))

local function va(...)
  local t = table.pack(...)
  local s = 0
  for i = 1, t.n do s = s + (t[i] or 100) end
  return t.n, s, select("#", ...), (select(2, ...))
end
print("varargs", va(1, nil, 3, 4))
print("unpack", table.unpack({1, 2, 3, 4}, 2, 3))

local function compose(...)
  local fs = {...}
  return function(x)
    for i = #fs, 1, -1 do x = fs[i](x) end
    return x
  end
end
print("compose", compose(function(x) return x * 2 end, function(x) return x + 7 end, math.abs)(-5))

-- Tail calls in constant stack.
local function loop(n, s) if n == 0 then return s end return loop(n - 1, s + n) end
print("tail", loop(100000, 0))
local parts = {}
for w in ("alpha beta gamma"):gmatch("%a+") do
  parts[#parts + 1] = (function(s) return s:upper():sub(1, 2) end)(w)
end
print("iife", table.concat(parts, "-"))
