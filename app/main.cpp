// Placeholder entry point until the main window lands.
#include <cstdio>
int main() {
  std::puts("Brivane: the main window is not built yet.");
  return 0;
}
