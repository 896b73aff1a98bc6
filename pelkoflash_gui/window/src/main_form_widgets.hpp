#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "device_list_view.hpp"

namespace pelkoflash_gui::window {

// Every control of the wizard window, placed at its size and position (pixels at 96 dpi),
// with captions, fonts and shortcuts. No behaviour lives here.
struct MainFormWidgets {
    explicit MainFormWidgets(QDialog* form);

    QStackedWidget* PageControl;
    QWidget* ReadmeSheet;
    QWidget* SelectDevicesSheet;
    QWidget* UpdateSheet;
    QFrame* Panel2;
    QPushButton* BackBtn;
    QPushButton* NextBtn;
    QPushButton* CloseBtn;

    QLabel* Label5;
    QPlainTextEdit* ReadmeMemo;

    QLabel* Label1;
    QLabel* Label7;
    DeviceListView* ListView;
    QPushButton* RefreshBtn;
    QPushButton* SelectAllBtn;
    QPushButton* SelectNoneBtn;
    QLabel* Label2;
    QAction* RefreshAction;
    QAction* SelectAllAction;
    QAction* SelectNoneAction;
    QMenu* PopupMenu1;
    QAction* ReadMe1;
    QAction* N1;
    QAction* FlashLEDs1;

    QPushButton* ProgramBtn;
    QLabel* Label3;
    QLabel* StatusText;
    QPushButton* SkipWaitBtn;
    QPlainTextEdit* Memo1;
};

}  // namespace pelkoflash_gui::window
