// The engine's PNG codec, namespace `lodepng`: the codec state and colour modes, chunk access,
// whole-file reading and writing, colour conversion, the decoder, the encoder with its filter
// strategies, and filter-type extraction. Every operation reports failure as an error number
// (error_numbers.h) and keeps the last one in the state; the codec never prints and never
// throws. Include this header; the others are its parts.
#pragma once

#include "lodepng/auto_color.h"
#include "lodepng/chunks.h"
#include "lodepng/color_convert.h"
#include "lodepng/color_mode.h"
#include "lodepng/color_stats.h"
#include "lodepng/decoder.h"
#include "lodepng/encoder.h"
#include "lodepng/error_numbers.h"
#include "lodepng/file_io.h"
#include "lodepng/filter_types.h"
#include "lodepng/inflate.h"
#include "lodepng/state.h"
