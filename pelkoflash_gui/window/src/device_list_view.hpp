#pragma once

#include <QTreeWidget>

namespace pelkoflash_gui::window {

// The report-style device list: a check box in front of every row, several rows selectable,
// whole-row selection, no editing, 16 x 16 icons, six columns with "Card number" hidden.
// It draws and reports; what a click or a check means is decided by the wizard core.
class DeviceListView : public QTreeWidget {
    Q_OBJECT

public:
    static constexpr int kReleaseNotesColumn = 5;

    explicit DeviceListView(QWidget* parent = nullptr);

    // Row and column under a point of the viewport; -1 when there is none.
    int row_at(QPoint viewport_point) const;
    int column_at(QPoint viewport_point) const;

    QTreeWidgetItem* row(int index) const { return topLevelItem(index); }
    int row_index(const QTreeWidgetItem* item) const;

signals:
    // The user toggled a row's check box (a click on the box, or Space on the focused row; the
    // selection stays as it is).
    void checkToggledByUser(int row);
    // The user changed the selection (mouse or keyboard); rows in list order.
    void selectionChangedByUser(const QList<int>& selected, const QList<int>& deselected);
    void rowDoubleClicked();
    // Left click released over (row, column), either -1 when there is none.
    void clicked(int row, int column);
    void pointerMoved(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    bool on_check_box(QPoint viewport_point) const;

    bool press_on_check_box_ = false;

public:
    // While set, selection changes come from the program and are not reported.
    bool programmatic_selection = false;
};

}  // namespace pelkoflash_gui::window
