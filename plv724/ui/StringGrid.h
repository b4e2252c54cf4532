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

    // A row selected with the mouse or the keyboard (not by the program).
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void StyleRow(int row);
    void SelectQuietly(int row);

    int FFixedRows = 0;
    int FRowHeight = 18;  // pixels
    bool FQuiet = false;
};

}  // namespace ui
