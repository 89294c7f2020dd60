#pragma once
// The figures of the result shown and of the one before it, side by side: how
// close each comes to its picture (as the command line's compare measures it),
// how long it took and how large its file is. Texts wrap rather than being
// cut, and the panel is given the height its texts need.

#include "conversion/measuring/picture_measures.h"

#include <QFrame>
#include <QString>

#include <optional>

class QGridLayout;
class QLabel;

namespace hamconv {

// What is known of one result; the measures come once measured.
struct ResultFigures {
    QString description;  // as the view's caption gives it
    std::optional<ham::PictureMeasures> measures;
    bool measuring = false;
    bool measured = true;  // false: compared with no picture, or left unmeasured
    std::optional<double> seconds;  // from loading the picture to the file written
    std::optional<qint64> fileBytes;
};

class FiguresPanel : public QFrame {
    Q_OBJECT
public:
    explicit FiguresPanel(QWidget* parent = nullptr);

    // Either may be absent; the panel shows what it is given, nothing older.
    void setFigures(const std::optional<ResultFigures>& result, const std::optional<ResultFigures>& previous);

    // The panel's rows as text, a row a line, its cells separated by tabs: for copying.
    QString text() const;

    // The height the panel needs at a width, its wrapped texts included.
    int neededHeight(int width) const;

private:
    void fillColumn(int column, const std::optional<ResultFigures>& figures);

    QGridLayout* grid_;
};

}  // namespace hamconv
