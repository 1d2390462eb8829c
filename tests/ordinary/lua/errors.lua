-- Errors raised and caught: error with strings and tables, pcall and xpcall with a
-- traceback-free handler, errors from the library, nested protected calls, and
-- coroutines that yield, resume and fail.
local function fails(kind)
  if kind == 1 then error("plain message") end
  if kind == 2 then error({code = 42, what = "table error"}) end
  if kind == 3 then return nil + 1 end
  if kind == 4 then return ("x"):rep(-1):bad() end
  if kind == 5 then error("no position", 0) end
  return "fine"
end

for kind = 0, 5 do
  local ok, err = pcall(fails, kind)
  if type(err) == "table" then
    print(kind, ok, "table", err.code, err.what)
  else
    print(kind, ok, (tostring(err):gsub("^.-:%d+: ", "")))
  end
end

-- xpcall with a handler that decorates the message.
print(xpcall(function() error("deep") end, function(m) return "handled: " .. m:gsub("^.-:%d+: ", "") end))

-- Nested protected calls, errors rethrown outward.
local depth = 0
local function nest(n)
  depth = depth + 1
  if n == 0 then error("bottom") end
  local ok, err = pcall(nest, n - 1)
  error("level " .. n .. " <- " .. tostring(err):gsub("^.-:%d+: ", ""), 0)
end
print(pcall(nest, 5))
print("depth", depth)

-- Many errors in a loop: each one leaves the frames by longjmp.
local caught = 0
for i = 1, 20000 do
  local ok = pcall(function(x) if x % 3 ~= 0 then error(x) end return x end, i)
  if not ok then caught = caught + 1 end
end
print("caught", caught)

-- Coroutines: yield and resume values, a coroutine that fails, wrap, status.
local gen = coroutine.create(function(a, b)
  local s = a + b
  for i = 1, 5 do
    local got = coroutine.yield(s * i)
    s = s + (got or 0)
  end
  return "done", s
end)
local results = {}
local _, v = coroutine.resume(gen, 1, 2)
results[#results + 1] = v
for i = 1, 5 do
  local ok, a, b = coroutine.resume(gen, i)
  results[#results + 1] = tostring(a) .. (b and ("," .. b) or "")
end
print(table.concat(results, " "), coroutine.status(gen))
print(coroutine.resume(gen))

local bad = coroutine.create(function() coroutine.yield(1) error("inside the coroutine") end)
print(coroutine.resume(bad))
local ok, err = coroutine.resume(bad)
print(ok, (err:gsub("^.-:%d+: ", "")), coroutine.status(bad))

local w = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i * i) end end)
print(w(), w(), w())

-- A generator pipeline of coroutines.
local function range(n) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end) end
local function filter(p, g) return coroutine.wrap(function() for x in g do if p(x) then coroutine.yield(x) end end end) end
local sum = 0
for x in filter(function(x) return x % 7 == 0 end, range(10000)) do sum = sum + x end
print("pipeline", sum)

-- error() with a level, and assert.
local function check(x) assert(x > 0, "must be positive") return x end
print(pcall(check, -1))
print(select('#', pcall(error)))
