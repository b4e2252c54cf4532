#include "plv724/ui/StringGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSignalBlocker>

namespace ui {

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(FRowHeight);

    // The keyboard moves the selection at once; the mouse counts on its release, so that one
    // click is one selection.
    connect(this, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previousRow, int) {
                if (FQuiet || row == previousRow || row < 0) return;
                if (row < FFixedRows) {  // fixed rows are titles, never the selection
                    SelectQuietly(previousRow >= FFixedRows ? previousRow : FFixedRows);
                    return;
                }
                if (QApplication::mouseButtons() != Qt::NoButton) return;
                if (OnClick) OnClick();
            });
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    if (at.isValid() && at.row() < FFixedRows) return;
    QTableWidget::mousePressEvent(event);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableWidget::mouseReleaseEvent(event);
    // A click on a title row selects nothing, so it is no selection either.
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && at.isValid() && at.row() >= FFixedRows &&
        Row() >= FFixedRows && OnClick) {
        OnClick();
    }
}

QString TStringGrid::Cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it != nullptr ? it->text() : QString();
}

void TStringGrid::SetCell(int col, int row, const QString& text) {
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (it == nullptr) {
        it = new QTableWidgetItem;
        setItem(row, col, it);
    }
    it->setText(text);
    it->setData(Qt::AccessibleTextRole, text);
    StyleRow(row);
}

void TStringGrid::SetRowCount(int rows) {
    if (rows < 1) rows = 1;
    if (FFixedRows >= rows) FFixedRows = rows - 1;
    const int current = Row();
    {
        const QSignalBlocker quiet(this);
        setRowCount(rows);
        for (int r = 0; r < rows; ++r) StyleRow(r);
    }
    SelectQuietly(current >= 0 && current < rows ? std::max(current, FFixedRows) : FFixedRows);
}

void TStringGrid::SetFixedRows(int rows) {
    if (rows < 0 || rows >= rowCount()) return;  // a fixed row needs a row below it
    FFixedRows = rows;
    for (int r = 0; r < rowCount(); ++r) StyleRow(r);
    SelectQuietly(FFixedRows);
}

int TStringGrid::Row() const { return currentRow() >= 0 ? currentRow() : FFixedRows; }

void TStringGrid::SetRow(int row) {
    if (row < FFixedRows || row >= rowCount()) return;
    SelectQuietly(row);
}

void TStringGrid::SetDefaultRowHeight(int pixels) {
    FRowHeight = pixels;
    verticalHeader()->setDefaultSectionSize(pixels);
}

void TStringGrid::StyleRow(int row) {
    const bool fixed = row < FFixedRows;
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem* it = item(row, c);
        if (it == nullptr) {
            it = new QTableWidgetItem;
            setItem(row, c, it);
        }
        it->setFlags(fixed ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        it->setBackground(fixed ? palette().button() : QBrush());
    }
}

void TStringGrid::SelectQuietly(int row) {
    FQuiet = true;
    {
        const QSignalBlocker quiet(this);
        setCurrentCell(row, 0);
        clearSelection();
        if (row >= FFixedRows) selectRow(row);
    }
    viewport()->update();
    FQuiet = false;
}

}  // namespace ui
