#include "core/jpg/jpeg_error.h"

#include "core/jpg/jpeg_constants.h"
#include "core/jpg/jpeg_scan_end.h"

#include <string_view>

namespace {

[[noreturn]] void jpeg_error_exit(j_common_ptr object) { std::longjmp(jpeg_trap_of(object).jump, 1); }

void silent_output_message(j_common_ptr /*object*/) {}

// Warnings after which the decoder carries on with coefficients it made up: a file that raises
// one is damaged, and rewriting it would make the damage permanent (and throw away whatever a
// repair tool could still read from it). They fail the object like an error. Every "corrupt
// data" warning is among them: bytes skipped before a marker are most often the tail of a scan
// whose entropy decoder lost step after a flipped bit, and the decoder shows nothing of that
// damage but the warning (the image it hands back looks clean). The remaining warnings (an
// unknown JFIF revision or Adobe transform, too many scanlines asked for) leave the data intact.
constexpr int damage_warnings[] = {
    JWRN_BOGUS_PROGRESSION, JWRN_EXTRANEOUS_DATA, JWRN_HIT_MARKER,     JWRN_HUFF_BAD_CODE,
    JWRN_JPEG_EOF,          JWRN_MUST_RESYNC,     JWRN_NOT_SEQUENTIAL,
};
// The library words every warning about damaged entropy-coded data this way, the arithmetic
// decoder's included (whose code the public header declares only in some builds).
constexpr std::string_view corrupt_data_text = "Corrupt JPEG data";

bool says_corrupt_data(const jpeg_error_mgr& manager) {
    const int code = manager.msg_code;
    if (code <= 0 || code > manager.last_jpeg_message || manager.jpeg_message_table == nullptr) return false;
    const char* text = manager.jpeg_message_table[code];
    return text != nullptr && std::string_view(text).starts_with(corrupt_data_text);
}

// The library's message hook: `level` -1 is a warning, 0 and above are trace messages.
void emit_message(j_common_ptr object, int level) {
    if (level >= 0) return;
    int code = object->err->msg_code;
    for (int damage : damage_warnings) {
        if (code == damage) fail_jpeg_object(object, code);
    }
    if (says_corrupt_data(*object->err)) fail_jpeg_object(object, code);
    object->err->num_warnings++;
}

// Called by the decompressor at least once per row of blocks it reads, so the scan count
// is seen soon after a scan starts.
void watch_scan_count(j_common_ptr object) {
    if (!object->is_decompressor) return;
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(object);
    if (decompressor->input_scan_number > jpeg_limits::max_scans) fail_jpeg_object(object, JERR_EOI_EXPECTED);
}

}  // namespace

jpeg_error_mgr* arm_jpeg_error_trap(jpeg_error_trap& trap) {
    jpeg_error_mgr* manager = jpeg_std_error(&trap.manager);
    manager->error_exit = jpeg_error_exit;
    manager->output_message = silent_output_message;
    manager->emit_message = emit_message;
    trap.progress = jpeg_progress_mgr {};
    trap.progress.progress_monitor = watch_scan_count;
    return manager;
}

void limit_jpeg_resources(j_common_ptr object, jpeg_error_trap& trap) {
    object->mem->max_memory_to_use = jpeg_limits::max_buffer_memory;
    if (!object->is_decompressor) return;
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(object);
    decompressor->progress = &trap.progress;
    watch_scan_ends(decompressor, trap);
}

jpeg_error_trap& jpeg_trap_of(j_common_ptr object) {
    // The manager is the trap's first member, so its address is the trap's.
    return *reinterpret_cast<jpeg_error_trap*>(object->err);
}

bool jpeg_size_acceptable(std::uint32_t width, std::uint32_t height) {
    std::uint64_t pixels = std::uint64_t {width} * height;
    return width != 0 && height != 0 && pixels <= jpeg_limits::max_pixels;
}

void fail_jpeg_object(j_common_ptr object, int code) {
    object->err->msg_code = code;
    object->err->error_exit(object);
    // An error exit that returned would let the library go on with a broken object.
    std::longjmp(jpeg_trap_of(object).jump, 1);
}
