#include "core/jpg/jpeg_error.h"

#include "core/jpg/jpeg_constants.h"

namespace {

jpeg_error_trap& trap_of(j_common_ptr object) {
    // The manager is the trap's first member, so its address is the trap's.
    return *reinterpret_cast<jpeg_error_trap*>(object->err);
}

[[noreturn]] void jpeg_error_exit(j_common_ptr object) { std::longjmp(trap_of(object).jump, 1); }

void silent_output_message(j_common_ptr /*object*/) {}

// Warnings after which the decoder carries on with coefficients it made up: a file that raises
// one is damaged, and rewriting it would make the damage permanent (and throw away whatever a
// repair tool could still read from it). They fail the object like an error. Other warnings
// (bytes skipped between segments, an unknown JFIF revision) leave the image data intact.
constexpr int damage_warnings[] = {
    JWRN_BOGUS_PROGRESSION, JWRN_HIT_MARKER, JWRN_HUFF_BAD_CODE,
    JWRN_JPEG_EOF,          JWRN_MUST_RESYNC, JWRN_NOT_SEQUENTIAL,
};

// The library's message hook: `level` -1 is a warning, 0 and above are trace messages.
void emit_message(j_common_ptr object, int level) {
    if (level >= 0) return;
    int code = object->err->msg_code;
    for (int damage : damage_warnings) {
        if (code == damage) fail_jpeg_object(object, code);
    }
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
    if (object->is_decompressor) object->progress = &trap.progress;
}

bool jpeg_size_acceptable(std::uint32_t width, std::uint32_t height) {
    std::uint64_t pixels = std::uint64_t {width} * height;
    return width != 0 && height != 0 && pixels <= jpeg_limits::max_pixels;
}

void fail_jpeg_object(j_common_ptr object, int code) {
    object->err->msg_code = code;
    object->err->error_exit(object);
    // An error exit that returned would let the library go on with a broken object.
    std::longjmp(trap_of(object).jump, 1);
}
