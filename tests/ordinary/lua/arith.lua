-- Integer and float arithmetic, conversions, bit operations, the math library.
print("int", 7 + 3, 7 - 10, 6 * 7, 2^31 | 0, 1 << 62, math.maxinteger + 1 == math.mininteger)
print("div", 17 // 5, -17 // 5, 17 % -5, -17 % 5, 17.5 // 2, 1 // 0.0, -1 // 0.0, 5 % math.huge)
print("bits", 0xF0 & 0x3C, 0xF0 | 0x0F, 0xF0 ~ 0xFF, ~0, 1 << 63, (1 << 63) >> 63, -1 >> 60, 5 << -1)
print("mul64", 123456789 * 987654321, 0x7fffffff * 0x7fffffff, math.mininteger // -1)
print("conv", math.tointeger(3.0), math.tointeger(3.5), 3 | 0, math.type(1), math.type(1.0), math.type("1"))
print("str", tonumber("0x1p4"), tonumber("  12  "), tonumber("1e3"), tonumber("z", 36), tonumber("777", 8),
  tonumber("0x7fffffffffffffff"), tonumber("9223372036854775808"), "10" + 5, "3" * "4", 10 .. 20)
print("cmp", 1 == 1.0, 2^53 == 2^53 + 1, math.ult(1, -1), 1 < 1.5, -0.0 == 0.0, 3 // 1 == 3.0)
print("floor", math.floor(3.7), math.floor(-3.7), math.ceil(3.2), math.ceil(-3.2), math.floor(2^40 + 0.5))
print("abs", math.abs(-5), math.abs(-5.5), math.abs(math.mininteger), math.max(3, 9.5, -2), math.min(3, 9.5, -2))
print("fmod", math.fmod(7, 3), math.fmod(-7, 3), math.fmod(7.5, 2), math.fmod(-7.5, 2))
local function r(x) return string.format("%.10f", x) end
print("sqrt", r(math.sqrt(2)), r(math.sqrt(1e10)), r(2^0.5), r(math.exp(1)), r(math.log(10)), r(math.log(8, 2)), r(math.log(1000, 10)))
print("trig", r(math.sin(1)), r(math.cos(1)), r(math.tan(0.5)), r(math.asin(0.5)), r(math.acos(0.5)), r(math.atan(1, 2)), r(math.atan(-1)))
print("pow", 2^-1, 10^15, r(3^0.25), (-8)^(1/3) ~= (-8)^(1/3), 0^0)
print("modf", math.modf(3.75), math.modf(-3.75), math.modf(5))
math.randomseed(42)
local rs = {}
for i = 1, 8 do rs[i] = math.random(1, 1000) end
print("random", table.concat(rs, " "), math.random(0) ~= nil, r(math.random()))
local s = 0.0
for i = 1, 100000 do s = s + 1 / (i * i) end
print("series", r(s), r(math.pi ^ 2 / 6 - s))
local h = 0
for i = 1, 200000 do h = (h * 31 + i) & 0xffffffff end
print("hash", h, string.format("%08x", h))
local x = 1.0
for _ = 1, 60 do x = x * 1.5 end
print("grow", x, string.format("%.6e", x), math.floor(x))
