// The one error exit shared by every decompressor and compressor of the JPEG optimiser. The
// library reports a fatal error by calling its error exit, which must not return; ours jumps
// back to the caller's setjmp point, so that a damaged file, a hostile header or a failed
// allocation fails that file only and never the process. The warnings by which the decoder
// reports damaged image data count as errors too: a damaged file is never rewritten (the
// memory source, jpeg_memory_source, and the scan-end check, jpeg_scan_end, make sure the
// decoder reports such damage at all). Other warnings and trace messages are dropped: the
// engine prints nothing.
//
// The trap also bounds what a hostile file can cost: the memory of the library's whole-image
// buffers and the number of scans a decompressor reads (see jpeg_limits).
//
// Use: keep a `jpeg_error_trap` (plain data) alive as long as the library objects, hand
// `arm_jpeg_error_trap` to the object's `err` before creating it, and call setjmp on
// `trap.jump` before the first library call. From the setjmp to the last library call, the
// function keeps no object with a destructor (a longjmp would skip it) and every variable that
// it changes and reads after the jump lives outside its frame or is volatile.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <jerror.h>

// Only the JPEG library built for the engine provides the extension parameters; a build that
// picked up another libjpeg's header stops here.
#ifndef JPEG_C_PARAM_SUPPORTED
#error "jpeglib.h is not the engine's JPEG library"
#endif

struct jpeg_error_trap {
    jpeg_error_mgr manager;  // first member: the library hands back a pointer to it
    std::jmp_buf jump;
    jpeg_progress_mgr progress;  // watches the scan count of a decompressor
    int (*library_read_markers)(j_decompress_ptr);  // behind the scan-end check (jpeg_scan_end)
};

// Fills the trap with the library's default error manager, then installs our error exit and a
// silent message output. Returns the manager for the library object's `err` field.
[[nodiscard]] jpeg_error_mgr* arm_jpeg_error_trap(jpeg_error_trap& trap);

// Call right after jpeg_create_compress/decompress: caps the library's buffer memory and, for a
// decompressor, refuses files of more scans than jpeg_limits::max_scans and fails scans that
// end with data left over (jpeg_scan_end).
void limit_jpeg_resources(j_common_ptr object, jpeg_error_trap& trap);

// The trap of an object whose `err` came from arm_jpeg_error_trap.
[[nodiscard]] jpeg_error_trap& jpeg_trap_of(j_common_ptr object);

// True when a declared image of `width` x `height` is small enough to decode or transcode.
[[nodiscard]] bool jpeg_size_acceptable(std::uint32_t width, std::uint32_t height);

// Makes the library fail the object with `code` (one of its JERR_ codes): the trap jumps.
[[noreturn]] void fail_jpeg_object(j_common_ptr object, int code);
