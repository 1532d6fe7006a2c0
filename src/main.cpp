// Program entry of Zelka.
#include <cstdio>
#include <memory>

#include "evil_within/evil_within.hpp"

int main() {
    // The game's asset manager, shared by the application and its jobs.
    auto manager = std::make_shared<const evil_within::GameAssetManager>();
    std::printf("Zelka %s\n", ZELKA_VERSION);
    return manager->supports_files() ? 0 : 1;
}
