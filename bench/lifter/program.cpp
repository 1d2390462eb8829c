// Benchmark input: a statically linked C++ program whose library code (iostreams,
// locales, regex) gives a PE32 with well over 800 KB of machine code.
#include <iostream>
#include <regex>
#include <sstream>
#include <map>
#include <vector>
#include <string>
#include <algorithm>
#include <iomanip>
#include <numeric>
#include <locale>
#include <fstream>
int main(int argc, char** argv) {
  std::map<std::string, int> counts;
  std::regex word("[a-z]+");
  std::string text = argc > 1 ? argv[1] : "the quick brown fox jumps over the lazy dog";
  for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) counts[it->str()]++;
  std::wostringstream w; w << std::setw(8) << 3.14159 << L" " << std::hex << 255;
  std::vector<double> v(counts.size()); std::iota(v.begin(), v.end(), 1.5);
  std::sort(v.begin(), v.end(), std::greater<>());
  std::ofstream f("out.txt"); f << std::fixed << std::setprecision(3) << v.front();
  for (auto& [k, n] : counts) std::cout << k << ' ' << n << '\n';
  std::wcout << w.str() << std::endl;
  return 0;
}
