#include "ui/figures_panel.h"

#include "conversion/run/shown_picture.h"

#include <QGridLayout>
#include <QLabel>
#include <QLocale>

#include <array>

namespace hamconv {
namespace {

// How wide a column of figures may grow before its text wraps.
constexpr int kColumnWidth = 150;

// One row of the panel: its name, and its text for a result's figures.
struct FigureRow {
    const char* name;
    QString (*text)(const ResultFigures& figures);
};

QString measured(const ResultFigures& figures, const std::optional<double> ham::PictureMeasures::*measure,
                 const char* format) {
    if (figures.measuring) {
        return QStringLiteral("measuring\u2026");
    }
    if (!figures.measures) {
        return figures.measured ? QStringLiteral("not measured") : QStringLiteral("\u2013");
    }
    const std::optional<double> value = measure ? (*figures.measures).*measure : figures.measures->psnr;
    return value ? QString::asprintf(format, *value) : QStringLiteral("above a megapixel");
}

const std::array<FigureRow, 6> kRows{{
    {"Made as", [](const ResultFigures& f) { return f.description; }},
    {"PSNR", [](const ResultFigures& f) { return measured(f, nullptr, "%.2f dB"); }},
    {"SSIMULACRA2", [](const ResultFigures& f) { return measured(f, &ham::PictureMeasures::ssimulacra2, "%.2f"); }},
    {"butteraugli", [](const ResultFigures& f) { return measured(f, &ham::PictureMeasures::butteraugli, "%.2f"); }},
    {"Time", [](const ResultFigures& f) {
         return f.seconds ? QString::asprintf("%.2f s", *f.seconds) : QStringLiteral("\u2013");
     }},
    {"File size", [](const ResultFigures& f) {
         return f.fileBytes ? QLocale::system().formattedDataSize(*f.fileBytes, 1, QLocale::DataSizeIecFormat)
                            : QStringLiteral("\u2013");
     }},
}};

QLabel* cell(QWidget* parent, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

FiguresPanel::FiguresPanel(QWidget* parent) : QFrame(parent), grid_(new QGridLayout(this)) {
    setObjectName(QStringLiteral("figuresPanel"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    grid_->setContentsMargins(6, 6, 6, 6);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(3);
    grid_->addWidget(cell(this), 0, 0);
    grid_->addWidget(cell(this, QStringLiteral("Result")), 0, 1);
    grid_->addWidget(cell(this, QStringLiteral("Previous")), 0, 2);
    for (int column = 1; column <= 2; ++column) {
        QFont bold = grid_->itemAtPosition(0, column)->widget()->font();
        bold.setBold(true);
        grid_->itemAtPosition(0, column)->widget()->setFont(bold);
    }
    for (int row = 0; row < int(kRows.size()); ++row) {
        grid_->addWidget(cell(this, QString::fromLatin1(kRows[std::size_t(row)].name)), row + 1, 0);
        for (int column = 1; column <= 2; ++column) {
            QLabel* value = cell(this);
            value->setObjectName(QStringLiteral("figure%1_%2").arg(row).arg(column));
            value->setWordWrap(true);
            value->setMaximumWidth(kColumnWidth);
            grid_->addWidget(value, row + 1, column);
        }
    }
    setFigures(std::nullopt, std::nullopt);
}

void FiguresPanel::fillColumn(int column, const std::optional<ResultFigures>& figures) {
    grid_->itemAtPosition(0, column)->widget()->setVisible(figures.has_value());
    for (int row = 0; row < int(kRows.size()); ++row) {
        auto* value = static_cast<QLabel*>(grid_->itemAtPosition(row + 1, column)->widget());
        value->setText(figures ? kRows[std::size_t(row)].text(*figures) : QString());
        value->setVisible(figures.has_value());
        // The line compare prints, to read in full.
        value->setToolTip(figures && figures->measures ? measuresText(*figures->measures) : QString());
    }
}

void FiguresPanel::setFigures(const std::optional<ResultFigures>& result, const std::optional<ResultFigures>& previous) {
    fillColumn(1, result);
    fillColumn(2, previous);
    for (int row = 0; row <= int(kRows.size()); ++row) {
        grid_->itemAtPosition(row, 0)->widget()->setVisible(result.has_value());
    }
    updateGeometry();
}

QString FiguresPanel::text() const {
    QStringList lines;
    for (int row = 0; row <= int(kRows.size()); ++row) {
        QStringList cells;
        for (int column = 0; column <= 2; ++column) {
            const auto* label = static_cast<const QLabel*>(grid_->itemAtPosition(row, column)->widget());
            if (!label->isHidden()) {
                cells.append(label->text());
            }
        }
        lines.append(cells.join(QLatin1Char('\t')));
    }
    return lines.join(QLatin1Char('\n'));
}

int FiguresPanel::neededHeight(int width) const {
    return grid_->hasHeightForWidth() ? grid_->totalHeightForWidth(width) : grid_->totalSizeHint().height();
}

}  // namespace hamconv
