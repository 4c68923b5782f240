// The preview: the engine's check, the picture of the unchanged image, lossy views at the
// window's quality with the engine run only when the bar moved, the sizes shown, and the
// clean-up when the window closes. The fake engine writes the preview files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "frontend/cppAbout.h"
#include "frontend/front_settings.h"
#include "frontend/status_texts.h"
#include "tests/frontend/window_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace frontend_test;
using test_support::temp_folder;

// Runs `steps` inside the preview window's modal loop, once the window exists.
void when_preview_opens(lumra::TfrmMain& main, std::function<void(lumra::TfrmAbout&)> steps) {
    // The zero timer fires inside the preview's modal loop, where the test's click is blocked.
    // Until the window exists, the lambda schedules itself again on each pass. It captures steps
    // by value, so they outlive the caller's frame; main is held by reference and must outlive the
    // preview.
    QTimer::singleShot(0, &main, [&main, steps] {
        if (main.preview_window() == nullptr) {
            when_preview_opens(main, steps);
            return;
        }
        steps(*main.preview_window());
    });
}

class frontend_preview : public ::testing::Test {
protected:
    // Each test starts with an empty exchange folder, so no preview file from an earlier test
    // counts. The pictures differ in width, 40 for the view and 20 for the lossy one, so the width
    // shown tells which one the engine gave.
    void SetUp() override {
        clear_exchange_folder();
        write_png(pictures_ / "view.png", 40, 30);
        write_png(pictures_ / "lossy.png", 20, 10);
        write_png(images_ / "photo.png", 40, 30);
    }

    fake_engine_options engine_options() const {
        fake_engine_options o;
        o.view_picture = pictures_ / "view.png";
        o.lossy_picture = pictures_ / "lossy.png";
        // The fake engine reports 3000 bytes for a lossy result, which the status shows as 3000 /
        // 1024 = 2.93 KB.
        o.result_size = 3000;
        return o;
    }

    std::unique_ptr<lumra::TfrmMain> window_with_image(const fake_engine& engine) {
        auto w = make_window(engine.folder());
        // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
        // value.
        EXPECT_TRUE(drag_and_drop(*w, {images_ / "photo.png"}));
        return w;
    }

    static bool preview_files_gone() {
        for (const char* name : {"temp-view.png", "temp-result-png.png", "temp-result-jpg.jpg"}) {
            if (std::filesystem::exists(exchange_folder() + "/" + name)) return false;
        }
        return true;
    }

    temp_folder pictures_;
    temp_folder images_;
};

TEST_F(frontend_preview, original_then_lossy_views_and_closing) {
    fake_engine engine(engine_options());
    auto w = window_with_image(engine);
    const auto original = static_cast<std::int32_t>(std::filesystem::file_size(images_ / "photo.png"));
    std::string original_status, lossy_status, cached_status;
    int lossy_width = 0, cached_width = 0;
    std::size_t runs_before_cached = 0, runs_after_cached = 0;
    // These steps run while the preview is open. On entry the original is shown, so its button is
    // disabled.
    when_preview_opens(*w, [&](lumra::TfrmAbout& p) {
        original_status = p.status_text().toStdString();
        EXPECT_EQ(p.Image2->picture().width(), 40);
        EXPECT_FALSE(p.int_button_view_original->isEnabled());
        // Bar value 2 appears as -q=70 in the engine log checked below.
        p.preview_quality_bar->setValue(2);
        p.int_button_view_lossy->click();
        lossy_status = p.status_text().toStdString();
        lossy_width = p.Image2->picture().width();
        p.int_button_view_original->click();
        // The bar moved away and back: "lossy" shows the cached picture without a run.
        p.preview_quality_bar->setValue(5);
        p.preview_quality_bar->setValue(2);
        EXPECT_TRUE(p.int_button_view_lossy->isEnabled());
        // The log sizes taken around this click prove the cached lossy view started no process.
        runs_before_cached = engine.log().size();
        p.int_button_view_lossy->click();
        runs_after_cached = engine.log().size();
        cached_status = p.status_text().toStdString();
        cached_width = p.Image2->picture().width();
        p.int_button_exit->click();
    });
    // The click returns only after the preview has closed, which every check below relies on.
    w->int_grid_filesFixedCellClick(0, 1);

    auto log = engine.log();
    std::string path = images_ / "photo.png";
    // Three processes in all: the check, the original view and one lossy run. The second lossy
    // view reused the first.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "-preview-check " + path);
    EXPECT_EQ(log[1], "-preview-original " + path);
    EXPECT_EQ(log[2], "-notime -png-s1 -jpg-s0 -rotate -q=70 -srgb -preview " + path);
    EXPECT_EQ(original_status, "  = " + lumra::size_text(original) + " - original ");
    EXPECT_EQ(lossy_status, "  ~ 2.93 KB - lossy ");
    EXPECT_EQ(lossy_width, 20);
    EXPECT_EQ(runs_after_cached, runs_before_cached);
    EXPECT_EQ(cached_status, lossy_status);
    EXPECT_EQ(cached_width, 20);
    // Closed: files gone, list back, the preview's quality became the setting.
    EXPECT_TRUE(preview_files_gone());
    EXPECT_EQ(w->preview_window(), nullptr);
    EXPECT_FALSE(w->state.preview_open);
    EXPECT_TRUE(w->int_grid_files->isEnabled());
    EXPECT_EQ(w->settings_quality_bar->value(), 2);
    EXPECT_EQ(w->status_text().toStdString(), "  click on files to preview or optimize ");
    // With the preview closed, the main window is back on top and visible.
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(frontend_preview, keys_of_the_preview_window) {
    fake_engine engine(engine_options());
    auto w = window_with_image(engine);
    bool busy_ignored = false;
    when_preview_opens(*w, [&](lumra::TfrmAbout& p) {
        // While the preview is busy, Escape is ignored and the window stays open. Once it is free,
        // F1 makes the one lossy run and Escape closes.
        p.preview_busy = true;
        p.FormKeyUp(vcl::vk_escape);
        busy_ignored = p.isVisible();
        p.preview_busy = false;
        p.FormKeyUp(vcl::vk_f1);  // lossy view
        p.FormKeyUp(vcl::vk_escape);
    });
    w->int_grid_filesFixedCellClick(1, 1);
    EXPECT_TRUE(busy_ignored);
    // The check, the original and F1's lossy run; the ignored Escape added none.
    EXPECT_EQ(engine.log().size(), 3u);
    EXPECT_EQ(w->preview_window(), nullptr);
}

struct refusal_case {
    const char* name;
    // check_code is the fake engine's answer to the preview check, and method is the index set in
    // settings_enable_lossy.
    int check_code;
    int method;
    bool completed_run;
    const char* status;  // nullptr: the status stays as it was
};

TEST_F(frontend_preview, refused_previews_open_no_window) {
    const refusal_case cases[] = {
        {"engine cannot preview", 22, 0, false, "  can not preview this file "},
        {"lossless method", 0, 1, false, "  enable lossy in settings to preview files "},
        {"after a completed run", 0, 0, true, nullptr},
    };
    for (const auto& c : cases) {
        clear_exchange_folder();
        fake_engine_options o = engine_options();
        o.check_code = c.check_code;
        fake_engine engine(o);
        auto w = window_with_image(engine);
        w->settings_enable_lossy->setCurrentIndex(c.method);
        if (c.completed_run) {
            w->int_button_optimize_action();
            write_png(images_ / "photo.png", 40, 30);
        }
        QString before = w->status_text();
        std::size_t processes = engine.log().size();
        bool opened = false;
        // Should a preview open anyway, closing it keeps the test from waiting forever in its
        // loop.
        when_preview_opens(*w, [&](lumra::TfrmAbout& p) {
            opened = true;
            p.do_close();
        });
        w->int_grid_filesFixedCellClick(0, 1);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_EQ(engine.log().size(), processes + 1) << c.name;  // only the check ran
        if (c.status != nullptr) {
            EXPECT_EQ(w->status_text().toStdString(), c.status) << c.name;
        } else {
            EXPECT_EQ(w->status_text(), before) << c.name;
        }
        // Handles events the window left posted before the next case builds its own window.
        QApplication::processEvents();
    }
}

TEST_F(frontend_preview, missing_picture_opens_nothing_and_enables_the_list) {
    fake_engine_options o = engine_options();
    // With no view picture, the engine leaves nothing to show. The preview counts as failed, and
    // the list is enabled again.
    o.view_picture.clear();
    fake_engine engine(o);
    auto w = window_with_image(engine);
    bool opened = false;
    when_preview_opens(*w, [&](lumra::TfrmAbout& p) {
        opened = true;
        p.do_close();
    });
    w->int_grid_filesFixedCellClick(0, 1);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(w->state.preview_failed);
    EXPECT_TRUE(w->int_grid_files->isEnabled());
    QApplication::processEvents();
}

TEST_F(frontend_preview, large_pictures_open_maximised) {
    // Either a width of 850 or a height of 540 maximises the preview; 849 by 539 stays normal
    // size.
    const std::pair<int, int> sizes[] = {{850, 10}, {10, 540}, {849, 539}};
    for (const auto& [width, height] : sizes) {
        clear_exchange_folder();
        write_png(pictures_ / "view.png", width, height);
        fake_engine engine(engine_options());
        auto w = window_with_image(engine);
        bool maximised = false;
        when_preview_opens(*w, [&](lumra::TfrmAbout& p) {
            maximised = (p.windowState() & Qt::WindowMaximized) != 0;
            p.do_close();
        });
        w->int_grid_filesFixedCellClick(0, 1);
        EXPECT_EQ(maximised, width >= 850 || height >= 540) << width << "x" << height;
    }
}

TEST_F(frontend_preview, quality_chosen_in_a_paused_run_is_used_on_resume) {
    fake_engine engine(engine_options());
    auto w = make_window(engine.folder());
    // Index 4 appears as -process=4 in the resumed run's command.
    w->settings_multitask_list->setCurrentIndex(4);
    write_png(images_ / "second.png", 40, 30);
    EXPECT_TRUE(drag_and_drop(*w, {images_ / "photo.png", images_ / "second.png"}));
    // The stop runs on the first pass of the event loop inside the optimize action, so the run
    // pauses with second.png still to do.
    QTimer::singleShot(0, w.get(), [&] { w->do_stop(); });
    w->int_button_optimize_action();
    ASSERT_EQ(w->status_text().toStdString(), "  paused ");

    when_preview_opens(*w, [](lumra::TfrmAbout& p) {
        p.preview_quality_bar->setValue(8);
        p.do_close();
    });
    w->int_grid_filesFixedCellClick(0, 2);
    EXPECT_EQ(w->settings_quality_bar->value(), 8);
    w->int_button_resume->click();
    // The resumed run uses the preview's quality, bar 8, as -q=100.
    EXPECT_EQ(engine.log().back(), "-notime -process=4 -png-s1 -jpg-s0 -rotate -q=100 -srgb " + images_ / "second.png");
}

TEST_F(frontend_preview, drops_wait_while_the_engine_runs) {
    // A drop during the preview check, between its engine processes or while the preview window
    // is open would start an autorun beside the preview.
    temp_folder handshake;
    fake_engine_options options = engine_options();
    // The fake engine's check does not end until this file exists, which holds the engine running
    // while the drop is tried.
    options.check_waits_for = handshake / "check may end";
    fake_engine engine(options);
    lumra::write_int_setting(lumra::settings_file_path(), "Options", "Autorun", 1);
    const std::string late = images_ / "late.png";
    write_png(late, 10, 10);
    auto w = make_window(engine.folder());
    // The row is filled in directly rather than dropped, so it starts no autorun of its own.
    w->int_grid_files->set_row_count(2);
    w->int_grid_files->set_cell(0, 1, QString::fromStdString(images_ / "photo.png"));
    w->int_grid_files->set_cell_bytes(0, 1, images_ / "photo.png");
    int rows_during_check = 0;
    int rows_during_preview = 0;
    // The check's process runs until the drop has been tried.
    when([&w] { return w->engine_running(); },
         [&] {
             EXPECT_FALSE(drag_and_drop(*w, {late}));
             rows_during_check = w->int_grid_files->row_count();
             // Lets the check's process end, and the preview goes on to open.
             test_support::write_file(handshake / "check may end", std::string());
         });
    when_preview_opens(*w, [&](lumra::TfrmAbout& p) {
        EXPECT_FALSE(drag_and_drop(*w, {late}));
        rows_during_preview = w->int_grid_files->row_count();
        p.do_close();
    });
    w->int_grid_filesFixedCellClick(0, 1);
    // Both refused drops left the list at its two rows.
    EXPECT_EQ(rows_during_check, 2);
    EXPECT_EQ(rows_during_preview, 2);
    QApplication::processEvents();  // where an autorun of a drop would start
    EXPECT_FALSE(w->state.run_completed);
    EXPECT_EQ(engine.log().size(), 2u);  // the check and the original preview

    // Once the preview is over, the window takes the drop and its autorun.
    ASSERT_TRUE(drag_and_drop(*w, {late}));
    // Once the drop is taken, its autorun completes a run.
    EXPECT_TRUE(wait_until([&w] { return w->state.run_completed; }));
}

}  // namespace
