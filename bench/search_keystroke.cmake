# A search keystroke in the real main window offscreen, from the key to the
# repainted list: 79,000 and 500,000 assets of a fake game, and a synthetic
# game loaded by the game's own manager.
kelvor_benchmark(bench-search-keystroke
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/search_keystroke_bench.cpp
  DEPS kelvor-app-qt kelvor-app-fake-game evil-within kelvor-test-game kelvor-test-support)
