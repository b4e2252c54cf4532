// A grid of text cells addressed as (column, row), whose top rows may be fixed: row 0 holds
// the column titles and is an ordinary row, selectable, while no row is fixed.
#pragma once

#include <QTableWidget>
#include <functional>

namespace ui {

class TStringGrid : public QTableWidget {
public:
    explicit TStringGrid(QWidget* parent = nullptr);

    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);

    int RowCount() const { return rowCount(); }
    // Fewer rows than fixed rows plus one lowers the fixed-row count with it.
    void SetRowCount(int rows);
    int FixedRows() const { return FFixedRows; }
    // The first row below the fixed ones becomes the selected row.
    void SetFixedRows(int rows);
    int Row() const;  // the selected row
    void SetRow(int row);
    void SetDefaultRowHeight(int pixels);

    // A row selected by the user: a left click or drag, the keyboard, an accessibility
    // client. Not called when the program sets the row.
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

private:
    enum class TPress { None, Row, ColumnEdge };

    void StyleRow(int row);
    void SelectQuietly(int row);
    // After the current row or the highlight changed by any way other than SelectQuietly.
    void Follow();
    void EndPress();
    // The column whose right edge lies under pos in the title row; -1 for none.
    int ColumnEdgeAt(const QPoint& pos) const;
    void MoveRow(int from, int to);

    int FFixedRows = 0;
    int FRowHeight = 18;  // pixels
    bool FQuiet = false;
    // The highlighted row, which is always the current row: the one OnClick was last run
    // for, or the one the program set.
    int FShown = 0;
    TPress FPress = TPress::None;
    int FPressRow = -1;     // the row being carried by a drag
    int FPressColumn = -1;  // the column being resized
    QPoint FPressAt;
    bool FDragging = false;
};

}  // namespace ui
