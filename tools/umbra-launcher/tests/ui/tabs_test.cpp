// The three tabs: checklist texts, the options that hide and grey, the resolution picker, the
// console's colours and buttons, and one settings save per change.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextBlock>
#include <QToolButton>

#include <fstream>
#include <iterator>

#include "pipeline.h"
#include "settings.h"
#include "support.h"
#include "ui/console_tab.h"
#include "ui/setup_play_tab.h"
#include "ui/widgets.h"

namespace umbra::ui::test {
namespace {

// Runs in two halves: a window whose project folder is good, where the folder row is hidden, and
// one whose project folder does not exist, where the row shows until the path is corrected by
// typing.
TEST(SetupTab, FolderSectionAndChecklistFollowTheProjectFolder) {
  EnvStatus missing;
  const std::vector<ToolCheck> rows = folder_checklist(missing);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], (ToolCheck{"umbra-recomp runtime files",
                                "Not found next to launcher — select folder containing "
                                "CMakeLists.txt & runtime/",
                                false}));
  EXPECT_EQ(rows[1].detail, "Not found in selected Game Folder");
  // The title speaks for the tool rows alone: both folder rows above report a missing folder, yet
  // it still says All OK.
  EXPECT_EQ(dependencies_title(missing), std::string("System Build Dependencies (All OK)"));

  Harness h;
  // app_for() left every row ok, so one failing row is added. It goes in before open() builds the
  // window, because the check is about the state the header starts in.
  h.app.env_status.checks.push_back({"glslc", "glslc not found in PATH", false});
  h.open(LauncherTab::SetupPlay);
  EXPECT_NE(h.find<QLabel>("1. Game Folder"), nullptr);
  EXPECT_FALSE(h.find<QLabel>("umbra-recomp Folder:")->isVisible());
  // The folder label above exists but is hidden, while this row must not exist at all. find_text()
  // is used directly because find() would record a failure on the null that is wanted here.
  EXPECT_EQ(find_text<QLabel>(&*h.window, QStringLiteral("umbra-recomp runtime files")), nullptr);
  auto* detail = h.find<QLabel>("glslc not found in PATH");
  EXPECT_TRUE(detail->isVisible()) << "the header starts open when a tool is missing";
  EXPECT_EQ(text_colour(detail), qcolor(row_bad_colour));
  auto* header = h.window->findChild<CollapsingHeader*>();
  EXPECT_EQ(header->title(), QStringLiteral("System Build Dependencies (Some Missing!)"));
  header->toggle()->click();
  EXPECT_FALSE(detail->isVisible()) << "the player closes it";
  header->toggle()->click();
  EXPECT_TRUE(detail->isVisible());


  // Without a project folder the heading changes and the folder row and first row appear.
  Harness lost;
  // The folder "elsewhere" is never created inside the temporary project. The status computed from
  // it replaces the one app_for() forced to ok, so the checks on this window must not rely on the
  // tool rows.
  lost.app.config.repo_dir = (lost.project.root() / "elsewhere").string();
  lost.app.env_status = check_environment(lost.app.config.repo_dir, lost.app.config.game_dir);
  lost.open(LauncherTab::SetupPlay);
  EXPECT_NE(lost.find<QLabel>("1. Paths"), nullptr);
  EXPECT_TRUE(lost.find<QLabel>("umbra-recomp Folder:")->isVisible());
  QLabel* runtime_row = lost.find<QLabel>("umbra-recomp runtime files");
  ASSERT_NE(runtime_row, nullptr);
  EXPECT_TRUE(runtime_row->isVisible());
  EXPECT_TRUE(lost.find<QLabel>("Not found next to launcher — select folder containing "
                                "CMakeLists.txt & runtime/")
                  ->isVisible());
  // The field is recognised by its content, the missing path itself, so this lookup has to come
  // before the text is changed below.
  auto* repo_field = find_text<QLineEdit>(&*lost.window, QString::fromStdString(
                                                             lost.app.config.repo_dir));
  ASSERT_NE(repo_field, nullptr);
  EXPECT_EQ(repo_field->placeholderText(),
            QStringLiteral("Folder containing CMakeLists.txt and runtime/"));

  // Typing the missing letters of the real folder saves, refreshes and hides the row again.
  SaveCounter saves;
  const QString root = QString::fromStdString(lost.project.root().string());
  // setText() does not emit textEdited and leaves the cursor at the end, so the one typed letter
  // completes the path and is the only user edit. That is why exactly one save is expected,
  // although the text changes twice.
  repo_field->setText(root.chopped(1));
  QTest::keyClicks(repo_field, root.right(1));
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(lost.app.config.repo_dir, lost.project.root().string());
  EXPECT_TRUE(lost.app.env_status.project_ok);
  EXPECT_NE(lost.find<QLabel>("1. Game Folder"), nullptr);
  EXPECT_FALSE(lost.find<QLabel>("umbra-recomp Folder:")->isVisible());
}

TEST(SetupTab, BrowseStoresTheChosenFolderAndCancelChangesNothing) {
  Harness h;
  h.open(LauncherTab::SetupPlay);
  FakeGame other;
  std::optional<QString> answer = QString::fromStdString(other.root().string());
  QString asked;
  QString opened_at;
  // Replaces the folder dialog, which would otherwise wait for a person. The lambda captures by
  // reference, so resetting `answer` further down turns the same picker into one that is
  // cancelled.
  h.window->context().pick_folder = [&](const QString& title, const QString& current) {
    asked = title;
    opened_at = current;
    return answer;
  };
  auto browses = h.window->findChildren<QPushButton*>();
  QPushButton* browse = nullptr;
  for (QPushButton* b : browses) {
    // The hidden project folder row can have a button with the same text, and find() also returns
    // hidden widgets, so the button is chosen by its visibility. This works only after open() has
    // shown the window.
    if (b->text() == QStringLiteral("Browse...") && b->isVisible()) browse = b;
  }
  ASSERT_NE(browse, nullptr);
  SaveCounter saves;
  browse->click();
  EXPECT_EQ(asked, QStringLiteral("Select Gloamhold 2 Installation Folder"));
  EXPECT_EQ(opened_at, QString::fromStdString(h.game.root().string()))
      << "the picker starts at the folder now set";
  EXPECT_EQ(h.app.config.game_dir, other.root().string());
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(h.app.env_status.game_exe, (other.root() / "VAULTEX.EXE").string());
  EXPECT_FALSE(h.app.status_line.has_value());

  // An empty optional stands for a cancelled dialog. The earlier count() call has used up the
  // first save, so zero here means that cancelling wrote nothing.
  answer.reset();
  browse->click();
  EXPECT_EQ(h.app.config.game_dir, other.root().string());
  EXPECT_EQ(saves.count(), 0);
}

TEST(SetupTab, AutoDetectWithoutAnInstallationSaysSo) {
  Harness h;
  QTemporaryDir home;
  const QByteArray old_home = qgetenv("HOME");
  // An empty home folder keeps a game installed under the tester's own home from being found,
  // which would make the result depend on the machine.
  qputenv("HOME", home.path().toLocal8Bit());
  h.open(LauncherTab::SetupPlay);
  h.find<QPushButton>("Auto-Detect")->click();
  // HOME is restored before the first assertion, because a failing ASSERT leaves the function at
  // once and would pass the temporary path on to later tests in this process.
  qputenv("HOME", old_home);
  ASSERT_TRUE(h.app.status_line.has_value());
  EXPECT_FALSE(h.app.status_line->ok);
  auto* text = find_text<QLabel>(&*h.window, QStringLiteral(
                                                 "Could not auto-detect Gloamhold 2 in Steam/GOG "
                                                 "libraries."));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isVisible());
  EXPECT_EQ(h.app.config.game_dir, h.game.root().string()) << "nothing else changes";
}

TEST(SetupTab, QuickTogglesFollowRendererAndEnhancements) {
  Harness h;
  h.open(LauncherTab::SetupPlay);
  auto* ray = h.find<QCheckBox>("Ray Tracing");
  auto* path = h.find<QCheckBox>("Full Path Tracing");
  // The counter is created after open(), so anything written while the window was being built is
  // not counted. The three clicks below then give two saves: one for the enhancements, one for the
  // renderer.
  SaveCounter saves;
  h.find<QCheckBox>("Enhancements (F9)")->click();
  EXPECT_FALSE(h.app.config.enhancements_enabled);
  // Two separate rules are checked in turn: switching the enhancements off greys the ray and path
  // tracing boxes but leaves them on show, while switching to OpenGL removes them from view.
  EXPECT_TRUE(ray->isVisible());
  EXPECT_FALSE(ray->isEnabled());
  EXPECT_FALSE(path->isEnabled());
  h.find<QRadioButton>("OpenGL")->click();
  EXPECT_EQ(h.app.config.renderer, Renderer::OpenGL);
  EXPECT_FALSE(ray->isVisible());
  EXPECT_FALSE(path->isVisible());
  h.find<QRadioButton>("OpenGL")->click();  // already selected: no change, no save
  EXPECT_TRUE(h.find<QRadioButton>("OpenGL")->isChecked());
  EXPECT_EQ(saves.count(), 2);
}

TEST(OptionsTab, OpenGlHidesTheVulkanOptionsBehindTheHintAndVulkanRestoresThem) {
  Harness h;
  // The four values alternate off, on, off, on in the order of the labels below, so a box that was
  // reset or swapped with its neighbour during the renderer switch would show in the comparison
  // with `stored`.
  h.app.config.ssao = false;
  h.app.config.bloom = true;
  h.app.config.ray_tracing = false;
  h.app.config.path_tracing = true;
  h.open(LauncherTab::GraphicsOptions);
  const char* vulkan_only[] = {"Ambient Occlusion (SSAO)", "HDR Bloom (Torches / Lava / Spells)",
                               "Hardware Ray Tracing (BVH + Ray Query)",
                               "Full Path Tracing Mode (Multi-Bounce + Soft Shadows + SVGF)"};
  auto* hint = h.find<QLabel>("Switch Renderer to Vulkan to configure SSAO, Bloom & Path Tracing.");
  // find() searches hidden widgets as well, so the hint can be fetched once now and the same
  // pointer asked about its visibility after each switch.
  EXPECT_FALSE(hint->isVisible());
  auto* path = h.find<QCheckBox>(vulkan_only[3]);
  EXPECT_FALSE(path->isEnabled()) << "path tracing is greyed while ray tracing is off";
  EXPECT_TRUE(path->isChecked()) << "and keeps its value";

  SaveCounter saves;
  h.find<QRadioButton>("OpenGL")->click();
  EXPECT_EQ(saves.count(), 1);
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(text_colour(hint), qcolor(text_weak));
  for (const char* text : vulkan_only) EXPECT_FALSE(h.find<QCheckBox>(text)->isVisible()) << text;

  h.find<QRadioButton>("Vulkan (Recommended)")->click();
  EXPECT_FALSE(hint->isVisible());
  // Has to stay in step with `vulkan_only` and with the config set at the top: index 0 is ssao, 1
  // bloom, 2 ray_tracing and 3 path_tracing.
  const bool stored[] = {false, true, false, true};
  for (int i = 0; i < 4; ++i) {
    auto* box = h.find<QCheckBox>(vulkan_only[i]);
    EXPECT_TRUE(box->isVisible()) << vulkan_only[i];
    EXPECT_EQ(box->isChecked(), stored[i]) << vulkan_only[i];
  }

  // With the enhancements off the whole group is greyed, the values stay.
  h.find<QCheckBox>("Enable All Graphical Enhancements (F9 live toggle)")->click();
  EXPECT_FALSE(h.find<QRadioButton>("4×")->isEnabled());
  EXPECT_TRUE(h.find<QRadioButton>("4×")->isChecked());
  EXPECT_FALSE(h.find<QCheckBox>(vulkan_only[1])->isEnabled());
  // The count was last read after the switch to OpenGL, so these two saves are the return to
  // Vulkan and the enhancements box.
  EXPECT_EQ(saves.count(), 2);
  EXPECT_EQ(h.app.config.msaa, 4u);
}

TEST(OptionsTab, ResolutionPickerAndCustomValues) {
  const struct {
    uint32_t w, h;
    const char* text;
  } texts[] = {{1024, 768, "1024×768 (4:3 — Default)"},
               {1000, 700, "1000×700 (Custom)"},
               {3840, 2160, "3840×2160 (16:9 — 4K)"},
               {768, 1024, "768×1024 (Custom)"}};
  // The last two entries show that a name needs an exact preset: 768×1024 has the numbers of the
  // default size the wrong way round and counts as custom.
  for (const auto& t : texts) EXPECT_EQ(resolution_text(t.w, t.h), t.text);

  Harness h;
  h.open(LauncherTab::GraphicsOptions);
  auto* combo = h.window->findChild<ResolutionCombo*>(QStringLiteral("options_res_combo"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->width(), 220);
  EXPECT_EQ(combo->shown_text(), QStringLiteral("1024×768 (4:3 — Default)"));
  SaveCounter saves;
  const int full_hd = preset_index(1920, 1080);
  // Emitting activated() stands in for a pick from the list. QComboBox sends this signal for a
  // pick even when the index stays the same, so the second emit below can test choosing the
  // current entry again.
  emit combo->activated(full_hd);
  EXPECT_EQ(saves.count(), 1);
  auto drags = h.window->findChildren<DragValue*>();
  ASSERT_EQ(drags.size(), 2);
  // The order matters for the rest of the test: the first drag value is the width and the second
  // the height, which the unequal numbers 1920 and 1080 confirm.
  EXPECT_EQ(drags[0]->value(), 1920);
  EXPECT_EQ(drags[1]->value(), 1080);
  emit combo->activated(full_hd);  // the current entry again still saves
  EXPECT_EQ(saves.count(), 1);

  drags[0]->setValue(1000);
  EXPECT_EQ(h.app.config.res_width, 1000u);
  // Only the width was changed, so the height of the chosen preset remains and the pair 1000×1080
  // no longer matches a preset.
  EXPECT_EQ(combo->shown_text(), QStringLiteral("1000×1080 (Custom)"));
  EXPECT_EQ(saves.count(), 1);
  drags[1]->setValue(100000);
  EXPECT_EQ(h.app.config.res_height, 2160u) << "the drag value keeps inside its range";
}

TEST(OptionsTab, DragValueMovesEightPerPointAndKeepsInRange) {
  Harness h;
  h.open(LauncherTab::GraphicsOptions);
  DragValue* width = h.window->findChildren<DragValue*>()[0];
  // The mouse events go to the line edit inside the DragValue, since that child covers the place a
  // player would press.
  QWidget* face = width->findChild<QLineEdit*>();
  const QPoint start = face->rect().center();
  SaveCounter saves;
  QTest::mousePress(face, Qt::LeftButton, {}, start);
  QTest::mouseMove(face, start + QPoint(10, 0));
  QTest::mouseRelease(face, Qt::LeftButton, {}, start + QPoint(10, 0));
  // Ten points to the right at eight per point add 80 to the default 1024, which gives 1104.
  EXPECT_EQ(h.app.config.res_width, 1024u + 80u);
  // Only a lower bound is asked for, because a single drag consists of several mouse events and
  // may store more than one value.
  EXPECT_GE(saves.count(), 1);
  EXPECT_EQ(h.window->findChild<ResolutionCombo*>(QStringLiteral("options_res_combo"))
                ->shown_text(),
            QStringLiteral("1104×768 (Custom)"));

  QTest::mousePress(face, Qt::LeftButton, {}, start);
  QTest::mouseMove(face, start + QPoint(-500, 0));
  QTest::mouseRelease(face, Qt::LeftButton, {}, start + QPoint(-500, 0));
  // From 1104 the drag asks for 1104 - 500 * 8 = -2896, so the result is the lower limit of 640
  // instead of a negative width.
  EXPECT_EQ(h.app.config.res_width, 640u);

  // A click without a drag edits the number as text; frames that come meanwhile (every 50 ms
  // during a run) leave the typing alone, and Enter stores it.
  QTest::mouseClick(face, Qt::LeftButton, {}, start);
  // The first key replaces the 640 on show. The typing is split around frame(): 12 lies below the
  // minimum, so a refresh that stored or rewrote it would spoil the field, and the later 80 could
  // not complete 1280.
  QTest::keyClicks(face, QStringLiteral("12"));
  h.window->frame();
  EXPECT_EQ(width->findChild<QLineEdit*>()->text(), QStringLiteral("12"));
  QTest::keyClicks(face, QStringLiteral("80"));
  QTest::keyClick(face, Qt::Key_Return);
  EXPECT_EQ(h.app.config.res_width, 1280u);
}

TEST(OptionsTab, EachChangeSavesOnce) {
  Harness h;
  h.open(LauncherTab::GraphicsOptions);
  SaveCounter saves;
  QLineEdit* tex = nullptr;
  for (QLineEdit* field : h.window->findChildren<QLineEdit*>()) {
    // The field is empty and has no text to be found by, so its placeholder identifies it.
    if (field->placeholderText() == QStringLiteral("./textures (default)")) tex = field;
  }
  ASSERT_NE(tex, nullptr) << "the texture folder field with its hint";
  QTest::keyClicks(tex, QStringLiteral("h"));
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(h.app.config.custom_tex_dir, "h");
  QTest::keyClick(tex, Qt::Key_Backspace);
  EXPECT_EQ(saves.count(), 1);
  // An emptied field shows its placeholder again; the stored value has to be the empty string and
  // not that hint.
  EXPECT_EQ(h.app.config.custom_tex_dir, "") << "the hint is not a value";

  h.find<QCheckBox>("Skip Intro & Briefing Movies (-nomovies)")->click();
  EXPECT_TRUE(h.app.config.skip_movies);
  EXPECT_EQ(saves.count(), 1);

  auto* fps = h.window->findChildren<QSlider*>().front();
  // setValue() signals only a real change. The two saves counted below therefore also show that
  // the slider did not start at its minimum.
  fps->setValue(fps->minimum());
  EXPECT_EQ(h.app.config.fps_limit, 0u);
  const auto shown_fps = [&] {
    for (QSpinBox* box : h.window->findChildren<QSpinBox*>()) {
      // The search runs afresh on each call, and text() includes the suffix, which is why the
      // expected strings end in FPS. If no such box existed, the empty string would fail the
      // comparison.
      if (box->suffix() == QStringLiteral(" FPS")) return box->text();
    }
    return QString();
  };
  EXPECT_EQ(shown_fps(), QStringLiteral("0 FPS"));
  fps->setValue(fps->maximum());
  EXPECT_EQ(h.app.config.fps_limit, 240u);
  EXPECT_EQ(saves.count(), 2);

  h.find<QRadioButton>("GCC")->click();
  EXPECT_FALSE(h.app.config.use_clang);
  // Clicking the radio button that is already selected must not write again, so the two clicks
  // together make one save.
  h.find<QRadioButton>("GCC")->click();
  EXPECT_EQ(saves.count(), 1);

  std::ifstream in(config_file_path(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Parsing starts from a default config and not from h.app.config, so a value absent from the
  // file cannot be filled in from the very record it is compared with.
  const std::optional<LauncherConfig> stored = parse_config(text, LauncherConfig{});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, h.app.config) << "the file holds the record as edited";
}

TEST(ConsoleTab, LineColoursFollowTheFirstMatchingRule) {
  const std::string header = step_header(BuildStep{"Configure CMake (Ninja)", "cmake", {"-B"}, {}, {}});
  // The cases fix the order and reach of the rules: "error:" wins over "warning:" in the same
  // line, "[error]" counts only at the start, and capitals matter.
  const struct {
    std::string line;
    Rgb colour;
  } cases[] = {
      {"=== Lift ===", accent},
      {header, console_normal_colour},
      {"a.c:1:2: error: expected ';'", console_error_colour},
      {"[error] Failed to start 'cmake': No such file", console_error_colour},
      {"x [error] in the middle", console_normal_colour},
      {"a.c:3:4: warning: unused", console_warning_colour},
      {"warning: and error: both", console_error_colour},
      {"Error: capital E", console_normal_colour},
      {"\n[done] Completed successfully.", console_normal_colour},
  };
  for (const auto& c : cases) EXPECT_EQ(console_line_colour(c.line), c.colour) << c.line;

  Harness h;
  // The log is filled before open(), so the view has to colour lines that were there before it was
  // built.
  h.app.log_lines = {"=== Lift ===", header, "a.c:3:4: warning: unused", "Error: capital E"};
  h.open(LauncherTab::BuildConsole);
  QTextDocument* doc = h.window->findChild<ConsoleTab*>()->view()->document();
  auto colour_of = [&](const QString& text) {
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      // The colours are character formats in the document, not palette entries, so text_colour()
      // cannot read them. The first fragment stands for the block, and a text that is not found
      // gives an invalid colour that equals none of the expected ones.
      if (b.text() == text) return b.begin().fragment().charFormat().foreground().color();
    }
    return QColor();
  };
  EXPECT_EQ(colour_of(QStringLiteral("=== Lift ===")), qcolor(accent));
  // Colour follows the whole log entry and not each line on show: this block looks just like "===
  // Lift ===", but the entry from step_header() gets the normal colour.
  EXPECT_EQ(colour_of(QStringLiteral("=== Configure CMake (Ninja) ===")),
            qcolor(console_normal_colour));
  EXPECT_EQ(colour_of(QStringLiteral("a.c:3:4: warning: unused")), qcolor(console_warning_colour));
  EXPECT_EQ(colour_of(QStringLiteral("Error: capital E")), qcolor(console_normal_colour));
}

TEST(ConsoleTab, CopyAllClearLogAndAutoScroll) {
  Harness h;
  h.open(LauncherTab::BuildConsole);
  QPlainTextEdit* view = h.window->findChild<ConsoleTab*>()->view();
  h.find<QPushButton>("Copy All")->click();
  // Nothing has been logged yet, so the copied text is the greeting a new LauncherApp starts with.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("Welcome to the Gloamhold 2 Recomp Launcher.\n"
                           "Select your UMBRA installation folder, click 'Build Everything' once, "
                           "then hit Play!"));

  h.find<QPushButton>("Clear Log")->click();
  EXPECT_TRUE(h.app.log_lines.empty());
  EXPECT_TRUE(view->toPlainText().isEmpty());
  h.find<QPushButton>("Copy All")->click();
  // The clipboard still held the greeting, so an empty result shows that copying an empty log
  // overwrites it and does not skip the copy.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

  // The view follows new lines while auto-scroll is on and stays put once it is off.
  QScrollBar* bar = view->verticalScrollBar();
  for (int i = 0; i < 300; ++i) append_log(h.app.log_lines, "line " + std::to_string(i));
  // append_log() changes only the record; frame() is what brings the new lines into the view, so
  // it has to run before the scroll bar is read.
  h.window->frame();
  // Without enough lines to overflow, value and maximum would both be 0 and the next check would
  // pass whether or not the view follows.
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  h.find<QCheckBox>("Auto-scroll")->click();
  EXPECT_FALSE(h.app.auto_scroll);
  bar->setValue(0);
  for (int i = 0; i < 50; ++i) append_log(h.app.log_lines, "more " + std::to_string(i));
  h.window->frame();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("more 49")));

  // Trimming at the cap rewrites the view with the newest lines.
  for (int i = 0; i < 4000; ++i) append_log(h.app.log_lines, "bulk " + std::to_string(i));
  h.window->frame();
  // Since the clearing, 300 + 50 + 4000 = 4350 one-line entries were added, more than the log
  // keeps. Comparing with its current size holds for whatever cap is set, and fails if the view
  // only appends and keeps lines the log has dropped.
  EXPECT_EQ(view->document()->blockCount(), static_cast<int>(h.app.log_lines.size()));
  EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("bulk 3999")));
}

TEST(ConsoleTab, AfterClearLogTheConsoleFollowsAgain) {
  Harness h;
  h.open(LauncherTab::BuildConsole);
  QScrollBar* bar = h.window->findChild<ConsoleTab*>()->view()->verticalScrollBar();
  for (int i = 0; i < 300; ++i) append_log(h.app.log_lines, "line " + std::to_string(i));
  h.window->frame();
  bar->setValue(0);  // the player scrolls up
  // Clearing has to undo the effect of scrolling up. In an empty view the maximum is 0, so
  // position 0 is also the end, and the 300 lines that follow must be tracked again.
  h.find<QPushButton>("Clear Log")->click();
  for (int i = 0; i < 300; ++i) append_log(h.app.log_lines, "next " + std::to_string(i));
  h.window->frame();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "an emptied view is at its end";
}

TEST(Theme, DarkPaletteWithTheThemeEntries) {
  const QPalette palette = QApplication::palette();
  EXPECT_EQ(palette.color(QPalette::Window), qcolor(window_fill));
  EXPECT_EQ(palette.color(QPalette::Base), qcolor(extreme_fill));
  EXPECT_EQ(palette.color(QPalette::Highlight), qcolor(selection_fill));
  // Compared with the unmodified dark palette, because the theme replaces the three roles above
  // but must leave this one alone.
  EXPECT_EQ(palette.color(QPalette::Button), standard_dark_palette().color(QPalette::Button))
      << "plain buttons keep the dark palette's fill";
  EXPECT_LT(palette.color(QPalette::Window).lightness(), palette.color(QPalette::Text).lightness());
  // Qt takes a single & in a button or tab text as the mark of a shortcut letter and does not draw
  // it, so it has to be doubled. find_text() reverses this when it compares button texts.
  EXPECT_EQ(mnemonic_safe("⚔ Setup & Play"), QStringLiteral("⚔ Setup && Play"));
}

}  // namespace
}  // namespace umbra::ui::test
