// ByteWriter is header-only; this unit checks that the header stands alone.
#include "support/byte_writer.hpp"
