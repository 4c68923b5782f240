#include "core/jpg/jpeg_scan_mode.h"

#include <algorithm>
#include <iterator>

namespace {

enum class scan_script : std::uint8_t {
    sequential,          // one scan per component set: baseline-like, fastest to decode
    simple_progression,  // the library's standard progressive script
    profile_search,      // the profile's own: progressive, with the scan split searched per image
};

struct scan_mode_row {
    unsigned profile;  // JCP_ value
    bool optimize_huffman;
    scan_script script;
};

// Indexed by the effort level. Level 0 keeps the fixed Huffman tables, so it costs one pass;
// level 2 takes progression without the scan search, the costly part of levels 3 and 4. Level 2
// builds its script under the fastest profile: under the other one, the library's simple
// progression without the search leaves out the last scan of the third component, and the
// coefficients it should carry would be lost.
constexpr scan_mode_row scan_modes[] = {
    {JCP_FASTEST, false, scan_script::sequential},
    {JCP_MAX_COMPRESSION, true, scan_script::sequential},
    {JCP_FASTEST, true, scan_script::simple_progression},
    {JCP_MAX_COMPRESSION, true, scan_script::profile_search},
    {JCP_MAX_COMPRESSION, true, scan_script::profile_search},
};
constexpr std::uint8_t highest_level = std::size(scan_modes) - 1;

const scan_mode_row& row_of(std::uint8_t level) { return scan_modes[std::min(level, highest_level)]; }

}  // namespace

bool jpeg_level_searches_scans(std::uint8_t level) { return row_of(level).script == scan_script::profile_search; }

bool jpeg_level_is_sequential(std::uint8_t level) { return row_of(level).script == scan_script::sequential; }

void set_jpeg_compress_profile(j_compress_ptr compressor, std::uint8_t level) {
    jpeg_c_set_int_param(compressor, JINT_COMPRESS_PROFILE, static_cast<int>(row_of(level).profile));
}

void set_jpeg_scan_mode(j_compress_ptr compressor, std::uint8_t level) {
    const scan_mode_row& row = row_of(level);
    compressor->optimize_coding = row.optimize_huffman ? TRUE : FALSE;
    switch (row.script) {
        case scan_script::sequential:
            jpeg_c_set_bool_param(compressor, JBOOLEAN_OPTIMIZE_SCANS, FALSE);
            compressor->scan_info = nullptr;
            compressor->num_scans = 0;
            break;
        case scan_script::simple_progression:
            jpeg_c_set_bool_param(compressor, JBOOLEAN_OPTIMIZE_SCANS, FALSE);
            jpeg_simple_progression(compressor);
            break;
        case scan_script::profile_search:
            break;  // the defaults of the profile stand
    }
    compressor->write_JFIF_header = FALSE;
    compressor->write_Adobe_marker = FALSE;
}
