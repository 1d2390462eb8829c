-- string.format and tostring over floats and integers.
local values = {0.0, -0.0, 1.0, -1.5, 0.1, 1/3, 2/3, 123.456, -987654.321, 1e-7, 6.02214076e23,
  2^53, 2^63, 1e300 * 10, -(1e300 * 10), 2.5, 3.5, -2.5, 0.125, 1e15 + 0.3}
for i, v in ipairs(values) do
  print(i, v, string.format("%.3f|%10.4e|%g|%.17g|%-12.2f|%+.1f|%08.3f", v, v, v, v, v, v, v))
end
print(string.format("%5d|%-5d|%05d|%x|%X|%o|%c%c%c", 42, 42, 42, 255, 3054, 8, 76, 117, 97))
print(string.format("%q", "tab\tquote\"nl\n\0end"), string.format("%q", 1/3), string.format("%q", 7))
print(string.format("%s %s %s", 1, 1.0, -0.0), string.format("%10s|%-10s|%.3s", "right", "left", "truncate"))
print(string.format("%i %d", math.mininteger, math.maxinteger), math.pi, -math.pi)
for _, n in ipairs({1, 10, 100, 1000, 1e5, 1e10, 1e16, 1e20, 1e100}) do io.write(tostring(n), " ") end
print()
print(7 // 2, 7.0 // 2, 7 / 2, 2^10, 10 % 3, -10 % 3, 10.5 % 3, -7 // 2, 3 | 0)
print(tostring(1e308 * 10), tostring(-1e308 * 10), tostring(0/0) == tostring(0/0), math.huge // 1)
print(string.format("%.0f %.0f %.0f %.0f", 0.5, 1.5, 2.5, -0.5), string.format("%.2f", 2.675))
