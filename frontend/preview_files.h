// The files a preview run of the engine leaves in the exchange folder: the picture the preview
// window shows and the lossy result of a PNG or a JPEG file. They live only while a preview is
// shown.
#pragma once

namespace lumra {

inline constexpr const char* view_file = "temp-view.png";
inline constexpr const char* png_result_file = "temp-result-png.png";
inline constexpr const char* jpg_result_file = "temp-result-jpg.jpg";

// Deletes the three files, each when it exists, in the order above.
void delete_preview_files();

}  // namespace lumra
