// What one preview shows: the pictures the engine's preview runs left and the byte sizes that go
// with them, held by the main window between the runs and read by the preview window, and the
// few requests the preview window makes of the main window. Neither side reaches into the
// other's controls. No widgets, no files.
#pragma once

#include <QImage>

#include <cstdint>

namespace lumra {

struct preview_model {
    QImage last_picture;      // the picture of the last preview run that left one
    QImage original_picture;  // the picture of the unchanged image
    QImage lossy_picture;     // the picture of the last lossy result (or the last good picture)
    std::int32_t viewer_size = 0;    // bytes of the last preview run's file
    std::int32_t original_size = 0;  // bytes of the unchanged file
    std::int32_t lossy_size = 0;     // bytes of the lossy result `lossy_picture` stands for
};

// The main window as the preview window sees it.
class preview_host {
public:
    // The quality position the settings hold, which a new preview starts from.
    [[nodiscard]] virtual int settings_quality() const = 0;
    // One lossy preview run at quality position `quality`; the model holds its outcome after.
    virtual void preview_lossy_at(int quality) = 0;
    // The preview window closes with its bar at `quality`, which becomes the setting.
    virtual void preview_closed(int quality) = 0;

protected:
    ~preview_host() = default;
};

}  // namespace lumra
