// libFuzzer target over the JPEG probe and the lossless transcode (see scripts/fuzz-jpeg.sh).
// Every input is probed; one that probes clean is transcoded with switches taken from its last
// byte, and whenever a plain transcode (no transform) writes a result, both files must decode
// to the same pixels. Declared images above a few megapixels are skipped before the probe:
// the engine's own ceiling is tested elsewhere, and here it would only make runs slow.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/jpg/jpeg_error.h"
#include "core/jpg/jpeg_options.h"
#include "core/jpg/jpeg_probe.h"
#include "core/jpg/jpeg_transcode.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/file_bytes.h"

namespace {

constexpr std::uint64_t max_fuzz_pixels = std::uint64_t {1} << 22;

struct header_session {
    jpeg_error_trap trap;
    jpeg_decompress_struct decompressor;
};

bool read_header(header_session* s, const std::uint8_t* data, std::size_t size, std::uint64_t* pixels) {
    if (setjmp(s->trap.jump) != 0) return false;
    jpeg_create_decompress(&s->decompressor);
    jpeg_mem_src(&s->decompressor, data, size);
    jpeg_read_header(&s->decompressor, TRUE);
    *pixels = std::uint64_t {s->decompressor.image_width} * s->decompressor.image_height;
    return true;
}

bool small_enough(const std::uint8_t* data, std::size_t size) {
    header_session session {};
    session.decompressor.err = arm_jpeg_error_trap(session.trap);
    std::uint64_t pixels = 0;
    bool read = read_header(&session, data, size, &pixels);
    jpeg_destroy_decompress(&session.decompressor);
    return !read || pixels <= max_fuzz_pixels;  // a header that fails is the probe's to fail
}

std::string scratch(const char* name) {
    return std::string("/dev/shm/dravo-jpeg-fuzz-") + std::to_string(getpid()) + "-" + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || !small_enough(data, size)) return 0;
    const std::uint8_t switches = data[size - 1];

    default_flags flags = jpeg_test::engine_flags();
    flags.lossless = true;
    flags.jpeg_level = static_cast<std::uint8_t>(switches % 5);
    flags.strip_level = static_cast<std::uint8_t>((switches >> 3) % 3);
    flags.rotate = (switches & 0x20) != 0;
    image_context ctx = jpeg_test::context_for(flags, size);
    if (probe_jpeg_memory(data, size, &ctx) != result_ok) return 0;
    resolve_jpeg_options(&ctx);
    if (ctx.error != result_ok) return 0;

    const std::string source = scratch("in.jpg");
    const std::string destination = scratch("out.jpg");
    std::remove(destination.c_str());
    test_support::write_file(source, test_support::bytes(data, data + size));
    (void)transcode_jpeg(source.c_str(), destination.c_str(), &ctx);

    FILE* written = std::fopen(destination.c_str(), "rb");
    if (written != nullptr) {
        std::fclose(written);
        const bool transformed = ctx.to_grey || ctx.rotate;
        std::optional<jpeg_test::decoded_image> before = jpeg_test::decode(test_support::bytes(data, data + size));
        std::optional<jpeg_test::decoded_image> after = jpeg_test::decode(test_support::read_file(destination));
        if (!after) std::abort();  // the engine wrote a file the library cannot read
        if (!transformed && before && before->pixels != after->pixels) std::abort();
    }
    std::remove(source.c_str());
    std::remove(destination.c_str());
    return 0;
}
