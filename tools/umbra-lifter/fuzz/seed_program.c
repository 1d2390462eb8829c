// Source of the fuzz seeds: a tiny freestanding PE32 with a switch jump table,
// imports by name, calls, loops, multiply and divide. Built by make_seeds.sh.
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
__declspec(dllimport) int __stdcall GetTickCount(void);
static volatile int sink;
__attribute__((noinline)) static int pick(int k, int v) {
  switch (k) { case 0: return v + 1; case 1: return v * 3; case 2: return v ^ 0x55; case 3: return v >> 2;
               case 4: return v / 7; case 5: return (unsigned)v % 9u; case 6: return -v; default: return v; }
}
__attribute__((noinline)) static long long mix(long long a, int b) { return a * b + (a >> 3) - (unsigned char)b; }
void __stdcall start(void) {
  int t = GetTickCount();
  for (int i = 0; i < 8; ++i) sink += pick(i, t) + (int)mix(t, i);
  ExitProcess(sink & 1);
}
