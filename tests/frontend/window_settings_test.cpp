// The settings panel: loading into the controls, the consistency rules, reset, save, and the
// switch text the window builds from its controls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frontend/front_settings.h"
#include "tests/frontend/window_support.h"
#include "tests/support/file_bytes.h"

namespace {

using namespace frontend_test;

class frontend_settings_panel : public ::testing::Test {
protected:
    void SetUp() override { clear_exchange_folder(); }
    std::string switches(lumra::TfrmMain& w) {
        w.set_flags(false);
        return w.state.switches;
    }
    fake_engine engine_;
};

TEST_F(frontend_settings_panel, first_start_without_a_settings_file) {
    auto w = make_window(engine_.folder());
    EXPECT_EQ(w->status_text().toStdString(), "  v0.67 - ready ");
    EXPECT_EQ(w->int_compression_level->currentText().toStdString(), "fast compression");
    EXPECT_EQ(w->int_compression_level_jpeg->currentText().toStdString(), "baseline - fastest encode, fast decode");
    EXPECT_EQ(w->settings_quality_bar->value(), 4);
    EXPECT_EQ(w->settings_srgb_transform->currentText().toStdString(), "convert image data to sRGB");
    EXPECT_TRUE(w->settings_jpeg_rotation->isChecked());
    EXPECT_FALSE(w->settings_image_resize->isChecked());
    EXPECT_EQ(w->settings_resolution->currentText().toStdString(), "1920 pixels");
    EXPECT_EQ(w->settings_auto_run->currentText().toStdString(), "wait - do not process automatically");
    EXPECT_EQ(switches(*w), "-notime -png-s1 -jpg-s0 -rotate -q=84 -srgb ");
    EXPECT_FALSE(w->int_button_optimize->isEnabled());
    EXPECT_TRUE(w->int_button_settings->isEnabled());
}

TEST_F(frontend_settings_panel, reset_then_save_writes_the_reset_values) {
    auto w = make_window(engine_.folder());
    w->int_button_settings->click();
    EXPECT_EQ(w->status_text().toStdString(), "  v0.67 - options ");
    EXPECT_FALSE(w->int_group_settings->isHidden());
    EXPECT_TRUE(w->int_grid_files->isHidden());
    EXPECT_FALSE(w->accepts_dropped_files());
    w->int_button_reset->click();
    EXPECT_FALSE(w->int_button_reset->isEnabled());  // until the next change
    EXPECT_TRUE(w->int_button_save->isEnabled());
    EXPECT_EQ(switches(*w), "-notime -png-s1 -jpg-s0 -rotate -q=92 ");
    w->int_button_save->click();
    EXPECT_TRUE(w->int_group_settings->isHidden());
    EXPECT_FALSE(w->int_grid_files->isHidden());
    EXPECT_TRUE(w->accepts_dropped_files());
    EXPECT_EQ(w->status_text().toStdString(), "  v0.67 - ready ");
    lumra::front_end_settings s = lumra::load_settings(lumra::settings_file_path());
    EXPECT_EQ(s.quality, 6);
    EXPECT_EQ(s.srgb, lumra::srgb_mode::keep_profiles);
}

TEST_F(frontend_settings_panel, loading_goes_through_the_check_box_rules) {
    // "KeepMeta" loads checked; assigning the check box runs the rules as a click would.
    test_support::write_file(lumra::settings_file_path(),
                             std::string("[Options]\nKeepMeta=TRUE\nImageTosRGB=0\nLossySetQuality=9\n"
                                         "ResizeDefinition=33\nPNGCompressionLevel=3\nMultithreading=2\n"));
    auto w = make_window(engine_.folder());
    EXPECT_TRUE(w->settings_meta->isChecked());
    EXPECT_EQ(w->settings_srgb_transform->currentIndex(), 1);
    EXPECT_FALSE(w->settings_srgb_transform->isEnabled());
    EXPECT_FALSE(w->settings_jpeg_rotation->isChecked());
    EXPECT_EQ(w->settings_quality_bar->value(), 6);
    EXPECT_EQ(w->settings_resolution->currentIndex(), 17);
    EXPECT_EQ(switches(*w), "-notime -process=2 -png-s4 -jpg-s0 -q=92 -nostrip ");
}

// Files whose keys the panel's rules would not let stand together, or that lack the key that would:
// the window loads them as the panel shows them, before the panel is ever opened, into a switch
// text the engine takes (the settings file's test has the engine check every such text). A lossless
// file without "ImageTosRGB" never sends "-l" with "-srgb", which would fail every file of every
// run.
struct loaded_case {
    const char* name;
    const char* file;
    int colour_entry;
    const char* switches;
};

TEST_F(frontend_settings_panel, a_file_loads_as_the_panel_shows_it) {
    const loaded_case cases[] = {
        {"lossless without a colour-profile key", "EnableLossyCompression=1\n", 1, "-notime -l -png-s1 -jpg-s0 -rotate "},
        {"lossless converting to sRGB", "EnableLossyCompression=1\nImageTosRGB=0\n", 1,
         "-notime -l -png-s1 -jpg-s0 -rotate "},
        {"lossless with resize", "EnableLossyCompression=1\nImageTosRGB=2\nImageResize=true\n", 2,
         "-notime -l -png-s1 -jpg-s0 -rotate -strip "},
        {"lossy keeping the colours under transparent pixels, resized", "ImageResize=true\nKeepColorsAlpha=true\n", 0,
         "-notime -png-s1 -jpg-s0 -rotate -resize=1920 -q=84 -srgb "},
    };
    for (const loaded_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_exchange_folder();
        test_support::write_file(lumra::settings_file_path(), std::string("[Options]\n") + c.file);
        auto w = make_window(engine_.folder());
        EXPECT_EQ(w->settings_srgb_transform->currentIndex(), c.colour_entry);
        EXPECT_EQ(switches(*w), c.switches);
    }
}

TEST_F(frontend_settings_panel, consistency_rules) {
    auto w = make_window(engine_.folder());
    w->int_button_settings->click();
    // Lossless while sRGB is chosen: the list moves to keeping profiles, resize goes off.
    w->settings_image_resize->setChecked(true);
    EXPECT_TRUE(w->settings_resolution->isEnabled());
    w->settings_enable_lossy->setCurrentIndex(1);
    w->change_status_lossy();
    EXPECT_EQ(w->settings_srgb_transform->currentIndex(), 1);
    EXPECT_FALSE(w->settings_image_resize->isChecked());
    EXPECT_FALSE(w->settings_image_resize->isEnabled());
    EXPECT_FALSE(w->settings_resolution->isEnabled());
    EXPECT_FALSE(w->settings_quality_bar->isEnabled());
    EXPECT_TRUE(w->settings_keep_rgb->isEnabled());
    EXPECT_EQ(switches(*w), "-notime -l -png-s1 -jpg-s0 -rotate ");
    // Back to lossy: the colour box is disabled and cleared again.
    w->settings_keep_rgb->setChecked(true);
    w->settings_enable_lossy->setCurrentIndex(0);
    w->change_status_lossy();
    EXPECT_FALSE(w->settings_keep_rgb->isChecked());
    EXPECT_FALSE(w->settings_keep_rgb->isEnabled());
    // Meta on and off again: both re-enabled, neither value restored.
    w->settings_srgb_transform->setCurrentIndex(0);
    w->settings_meta->setChecked(true);
    EXPECT_EQ(w->settings_srgb_transform->currentIndex(), 1);
    EXPECT_FALSE(w->settings_jpeg_rotation->isChecked());
    w->settings_meta->setChecked(false);
    EXPECT_TRUE(w->settings_srgb_transform->isEnabled());
    EXPECT_TRUE(w->settings_jpeg_rotation->isEnabled());
    EXPECT_FALSE(w->settings_jpeg_rotation->isChecked());
    EXPECT_TRUE(w->settings_ratio->isChecked());
    EXPECT_FALSE(w->settings_ratio->isEnabled());
    // Closing with "settings" keeps the controls but writes nothing.
    w->int_button_settings->click();
    EXPECT_FALSE(std::filesystem::exists(lumra::settings_file_path()));
}

}  // namespace
