// Program entry of Zelka.
#include <cstdio>

int main() {
    std::printf("Zelka %s\n", ZELKA_VERSION);
    return 0;
}
