# Sound banks (a minute of stereo MS-ADPCM read from its streamed file and
# exported to WAV and FLAC, beside sox and flac doing the same) and worlds
# (100,000 entities walked, and walked and written as two scenes).
kelvor_benchmark(bench-sound-world
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_world_bench.cpp
  DEPS evil-within kelvor-test-game)
