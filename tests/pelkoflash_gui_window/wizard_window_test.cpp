// The wizard window's own behaviour: page flow, keys, list interaction, start-up and a full run.
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolTip>

#include "wizard_fixture.hpp"

namespace pelkoflash_gui::window::testing {
namespace {

using namespace std::chrono_literals;

// Rows after start-up: Duo (0), Solo (1, two channels give one row), Logger (2, no folder),
// Gateway A (3, firmware offered), Bridge T1 (4, "missing").
constexpr int kDuo = 0, kSolo = 1, kLogger = 2, kGateway = 3, kBridge = 4;

TEST_F(WizardWindowTest, StartsOnReadmeAfterTheScanWithRowsListed) {
    open_window();
    EXPECT_EQ(current_page(), ReadmeSheet);
    EXPECT_FALSE(ui().BackBtn->isEnabled());
    EXPECT_TRUE(ui().NextBtn->isEnabled());
    // The file ends with a newline, but the memo's text does not.
    EXPECT_EQ(ui().ReadmeMemo->toPlainText(), "Step one.\nStep two.");
    ASSERT_EQ(ui().ListView->topLevelItemCount(), 5);
    const QTreeWidgetItem* duo = ui().ListView->row(kDuo);
    EXPECT_EQ(duo->text(0), "Duo");
    EXPECT_EQ(duo->text(2), "10417");
    EXPECT_EQ(duo->text(3), "2.1.0");
    EXPECT_EQ(duo->text(4), "2.2.5");
    EXPECT_EQ(duo->text(5), "View");
    EXPECT_EQ(ui().ListView->row(kBridge)->text(4), "missing");
    EXPECT_TRUE(ui().ListView->isColumnHidden(1));
    EXPECT_EQ(window().size(), QSize(800, 433));
}

TEST_F(WizardWindowTest, MissingReadmeShowsTheOneLineFallback) {
    // The file is removed before open_window because the readme is loaded at start-up.
    std::filesystem::remove(dir_ / "readme.txt");
    open_window();
    EXPECT_EQ(ui().ReadmeMemo->toPlainText(),
              "No instructions were found - cannot find readme.txt");
}

TEST_F(WizardWindowTest, NextFollowsChecksAndEnterAndEscPressTheRightButtons) {
    open_window();
    // Return moves from the readme to the selection page, where Next stays disabled while no row
    // is checked.
    QTest::keyClick(&window(), Qt::Key_Return);
    ASSERT_EQ(current_page(), SelectDevicesSheet);
    EXPECT_TRUE(ui().BackBtn->isEnabled());
    EXPECT_FALSE(ui().NextBtn->isEnabled());

    click_check_box(kDuo);
    EXPECT_TRUE(checked(kDuo));
    EXPECT_TRUE(ui().NextBtn->isEnabled());
    // Clicks on the indicator toggle the check without selecting the row; a second click unchecks
    // it and disables Next again.
    EXPECT_TRUE(ui().ListView->selectedItems().isEmpty()) << "a click on the box must not select";
    click_check_box(kDuo);
    EXPECT_FALSE(checked(kDuo));
    EXPECT_FALSE(ui().NextBtn->isEnabled());

    click_check_box(kDuo);
    click_check_box(kGateway);
    // The keypad Enter key acts like Return. A CAN card together with a network device is logged
    // as a mixed selection to be updated one after the other.
    QTest::keyClick(&window(), Qt::Key_Enter);
    ASSERT_EQ(current_page(), UpdateSheet);
    EXPECT_FALSE(ui().NextBtn->isEnabled());
    EXPECT_TRUE(ui().ProgramBtn->isEnabled());
    EXPECT_EQ(ui().StatusText->text(), "Ready to program selected devices sequentially.");
    EXPECT_EQ(log_lines().last(),
              "Mixed selection detected. Devices will be updated one after the other.");

    QTest::mouseClick(ui().BackBtn, Qt::LeftButton);
    EXPECT_EQ(current_page(), SelectDevicesSheet);
    // Esc on the selection page hides the window.
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(WizardWindowTest, GreyRowsCannotBeCheckedInAnyWay) {
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    // Logger has no folder and Bridge has no offered firmware. Neither a box click nor a click on
    // the row's centre checks them, and both rows use the palette's disabled text colour.
    for (int row : {kLogger, kBridge}) {
        click_check_box(row);
        EXPECT_FALSE(checked(row)) << row;
        QTest::mouseClick(ui().ListView->viewport(), Qt::LeftButton, {}, row_centre(row));
        EXPECT_FALSE(checked(row)) << row;
        const QColor grey = ui().ListView->palette().color(QPalette::Disabled, QPalette::Text);
        EXPECT_EQ(ui().ListView->row(row)->foreground(0).color(), grey);
    }
    EXPECT_TRUE(ui().ListView->row(kLogger)->text(5).isEmpty());
    EXPECT_FALSE(ui().NextBtn->isEnabled());

    // Space on the focused row toggles its check as a click on the box would; grey rows refuse.
    // (The focus moves without selecting, as Ctrl+arrow keys move it: a selection checks.)
    ui().ListView->setFocus();
    const auto focus_row = [&](int row) {
        // NoUpdate moves the current item without changing the selection, so Space is tested on
        // its own without a selection checking the row.
        ui().ListView->setCurrentItem(ui().ListView->row(row), 0, QItemSelectionModel::NoUpdate);
    };
    for (int row : {kLogger, kBridge}) {
        focus_row(row);
        QTest::keyClick(ui().ListView, Qt::Key_Space);
        EXPECT_FALSE(checked(row)) << row;
    }
    focus_row(kDuo);
    QTest::keyClick(ui().ListView, Qt::Key_Space);
    EXPECT_TRUE(checked(kDuo));
    EXPECT_TRUE(ui().NextBtn->isEnabled());
    QTest::keyClick(ui().ListView, Qt::Key_Space);
    EXPECT_FALSE(checked(kDuo));
    EXPECT_FALSE(ui().NextBtn->isEnabled());

    // Ctrl+A checks exactly the updatable rows, also when the list has the focus (where the list
    // would otherwise select everything itself); F5 rebuilds and forgets every check.
    ui().ListView->setFocus();
    // Ctrl+A is sent to the list itself, yet it must check only Duo, Solo and Gateway.
    QTest::keyClick(ui().ListView, Qt::Key_A, Qt::ControlModifier);
    for (int row : {kDuo, kSolo, kGateway})
        EXPECT_TRUE(checked(row)) << row;
    for (int row : {kLogger, kBridge})
        EXPECT_FALSE(checked(row)) << row;
    EXPECT_TRUE(ui().NextBtn->isEnabled());
    // F5 is sent to the window and must rebuild all five rows with none checked.
    QTest::keyClick(&window(), Qt::Key_F5);
    ASSERT_EQ(ui().ListView->topLevelItemCount(), 5);
    for (int row = 0; row < 5; ++row)
        EXPECT_FALSE(checked(row)) << row;
    EXPECT_FALSE(ui().NextBtn->isEnabled());
}

TEST_F(WizardWindowTest, PointerAndTooltipFollowTheCellUnderTheMouse) {
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    QWidget* viewport = ui().ListView->viewport();
    // Column 2 of the Logger row gives the "not supported" tooltip and no pointing-hand cursor,
    // while column 5 of Duo is a blue link with the hand cursor and no tooltip.
    QTest::mouseMove(viewport, row_centre(kLogger, 2));
    EXPECT_EQ(viewport->toolTip(), "Updating this device is not supported from this application.");
    EXPECT_NE(viewport->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(viewport, row_centre(kDuo, 5));
    EXPECT_TRUE(viewport->toolTip().isEmpty());
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(ui().ListView->row(kDuo)->foreground(5).color(), QColor(Qt::blue));

    // A click on the link opens the folder's release notes.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, row_centre(kGateway, 5));
    // RecordingDesktopServices keeps every opened path; the Gateway link must open
    // ReleaseNotes.txt from the qz_firm folder.
    ASSERT_EQ(desktop_.Opened().size(), 1u);
    EXPECT_EQ(desktop_.Opened()[0].filename(), "ReleaseNotes.txt");
    EXPECT_EQ(desktop_.Opened()[0].parent_path().filename(), "qz_firm");
}

TEST_F(WizardWindowTest, DoubleClickChecksOnlyThatRowAndMovesOn) {
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    click_check_box(kSolo);
    // A double click is a click followed by the double-click event.
    QTest::mouseClick(ui().ListView->viewport(), Qt::LeftButton, {}, row_centre(kDuo, 2));
    QTest::mouseDClick(ui().ListView->viewport(), Qt::LeftButton, {}, row_centre(kDuo, 2));
    EXPECT_EQ(current_page(), UpdateSheet);
    EXPECT_TRUE(checked(kDuo));
    EXPECT_FALSE(checked(kSolo));
    EXPECT_EQ(log_lines().first(), "Selected Halvo device: Duo");
}

TEST_F(WizardWindowTest, PopupMenuOffersWhatTheSelectedRowAllows) {
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    QTest::mouseClick(ui().ListView->viewport(), Qt::LeftButton, {}, row_centre(kGateway, 2));
    bool shown = false;
    // A zero-delay timer runs at the next pass of an event loop, whether the menu's own or the
    // qWait below. It can therefore inspect and close the menu once the request has opened it.
    QTimer::singleShot(0, [&] {
        shown = ui().PopupMenu1->isVisible();
        EXPECT_TRUE(ui().FlashLEDs1->isEnabled());
        EXPECT_TRUE(ui().ReadMe1->isEnabled());
        ui().PopupMenu1->close();
    });
    emit ui().ListView->customContextMenuRequested(row_centre(kGateway, 2));
    QTest::qWait(50);
    EXPECT_TRUE(shown);
    // On a network row, Flash LEDs goes through the wrapper's IdentifyDevice, which bumps
    // identified_.
    ui().FlashLEDs1->trigger();
    EXPECT_EQ(identified_, 1);

    QTest::mouseClick(ui().ListView->viewport(), Qt::LeftButton, {}, row_centre(kLogger, 2));
    // Logger has no folder, so the menu must disable the readme entry for it.
    QTimer::singleShot(0, [&] {
        EXPECT_FALSE(ui().ReadMe1->isEnabled());
        ui().PopupMenu1->close();
    });
    emit ui().ListView->customContextMenuRequested(row_centre(kLogger, 2));
    QTest::qWait(50);
}

TEST_F(WizardWindowTest, DeviceChangeOnTheListPageRebuildsAndClearsChecks) {
    const std::filesystem::path namespace_dir = dir_ / "devices";
    std::filesystem::create_directories(namespace_dir);
    open_window();
    ASSERT_TRUE(window().watch_devices(namespace_dir));
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    click_check_box(kDuo);
    ASSERT_TRUE(ui().NextBtn->isEnabled());

    // Dropping the last channel before writing into the watched folder means the rebuild the watch
    // triggers finds four rows.
    can_.channels.pop_back();  // the logger is unplugged
    write_file("devices/pelko3", "");
    // qWaitFor keeps the event loop running for up to 5 s, so the watch's notification can be
    // handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui().ListView->topLevelItemCount() == 4; }, 5000));
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(checked(row)) << row;
    EXPECT_FALSE(ui().NextBtn->isEnabled());
    EXPECT_EQ(current_page(), SelectDevicesSheet);
}

TEST_F(WizardWindowTest, FullRunEndsFinishedAndEnterCloses) {
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    click_check_box(kDuo);
    click_check_box(kGateway);
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    // The whole run completes inside this click; by the time it returns, the status already reads
    // Success.
    QTest::mouseClick(ui().ProgramBtn, Qt::LeftButton);

    EXPECT_EQ(ui().StatusText->text(), "Success!");
    // Only card 0 (Duo) goes through the flash programmer; its restart runs on_restart, which
    // raises its firmware to 2.2.5.
    EXPECT_EQ(pelko_.programmed, std::vector<int>{0});
    EXPECT_EQ(pelko_.restarted, std::vector<int>{0});
    const QStringList log = log_lines();
    EXPECT_TRUE(log.contains("Programming card")) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("QZ firmware update finished: success (0)."))
        << log.join('\n').toStdString();
    // A successful run plays three rising 200 ms tones and then 1046 Hz for 400 ms.
    EXPECT_EQ(tones_->tones(), (std::vector<platform::tones::Tone>{
                                   {523, 200}, {659, 200}, {784, 200}, {1046, 400}}));
    EXPECT_FALSE(ui().BackBtn->isVisible());
    EXPECT_FALSE(ui().NextBtn->isVisible());
    EXPECT_TRUE(ui().CloseBtn->isDefault());
    // After the run, Close is the default button and has the focus, which is why Return closes the
    // window below.
    EXPECT_EQ(window().focusWidget(), ui().CloseBtn);
    EXPECT_FALSE(ui().ProgramBtn->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The list was rebuilt after the run: no row is checked any more.
    for (int row = 0; row < ui().ListView->topLevelItemCount(); ++row)
        EXPECT_FALSE(checked(row));

    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(WizardWindowTest, WaitForARestartIsShownAndCanBeSkipped) {
    // With version_after empty, the gateway is left out of every scan after its update. The 60 s
    // timeout means only the Skip button can end the wait quickly.
    network_[0].version_after.reset();  // the gateway never answers again
    restart_timeout_ = std::chrono::milliseconds(60000);
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    click_check_box(kDuo);
    click_check_box(kGateway);
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    EXPECT_FALSE(ui().SkipWaitBtn->isVisible());

    QString status_while_waiting;
    QTimer skipper;
    // The timer fires only while the event loop runs during the Program click. Once Skip is
    // visible it records the status, stops itself and then clicks Skip.
    QObject::connect(&skipper, &QTimer::timeout, [&] {
        if (!ui().SkipWaitBtn->isVisible())
            return;
        status_while_waiting = ui().StatusText->text();
        skipper.stop();
        QTest::mouseClick(ui().SkipWaitBtn, Qt::LeftButton);
    });
    skipper.start(20);
    QElapsedTimer run;
    run.start();
    QTest::mouseClick(ui().ProgramBtn, Qt::LeftButton);

    // A run shorter than 30 s shows the wait was skipped rather than reaching the 60 s timeout.
    EXPECT_LT(run.elapsed(), 30000) << "the wait was not skipped";
    EXPECT_EQ(status_while_waiting, "Waiting for 1 device to restart...");
    EXPECT_FALSE(ui().SkipWaitBtn->isVisible());
    // A skipped wait leaves the gateway unverified, so the run reports Failure even though Duo was
    // verified.
    EXPECT_EQ(ui().StatusText->text(), "Failure!");
    const QStringList log = log_lines();
    EXPECT_TRUE(log.contains("Duo (serial 10417): updated and verified, firmware 2.2.5."))
        << log.join('\n').toStdString();
    EXPECT_TRUE(
        log.contains("Gateway A (serial 42): the wait for its restart was skipped; its "
                     "firmware was not read back."))
        << log.join('\n').toStdString();
}

TEST_F(WizardWindowTest, FailedRunSaysFailureAndLeavesOnlyClose) {
    // Result 1 for card 0 makes DoProgramPelko fail, so the run ends with Failure and a final 262
    // Hz, 400 ms tone.
    pelko_.result_of_card[0] = 1;
    open_window();
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    click_check_box(kDuo);
    QTest::mouseClick(ui().NextBtn, Qt::LeftButton);
    QTest::mouseClick(ui().ProgramBtn, Qt::LeftButton);
    EXPECT_EQ(ui().StatusText->text(), "Failure!");
    EXPECT_EQ(tones_->tones().back(), (platform::tones::Tone{262, 400}));
    EXPECT_FALSE(ui().BackBtn->isEnabled());
    EXPECT_FALSE(ui().ProgramBtn->isEnabled());
    EXPECT_TRUE(ui().CloseBtn->isEnabled());
}

}  // namespace
}  // namespace pelkoflash_gui::window::testing
