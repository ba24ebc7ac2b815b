// The smallest Qt Widgets program: one window with a label. The idle
// memory benchmark measures it beside the main program, as the floor any
// Qt Widgets program on this machine stands on. It says "hello is painted"
// on its standard output once its window has painted, then waits.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <cstdio>

namespace {
class Label : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* e) override {
        QLabel::paintEvent(e);
        if (!told_) {
            told_ = true;
            std::printf("hello is painted\n");
            std::fflush(stdout);
        }
    }

private:
    bool told_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Label label(QStringLiteral("Hello, world"));
    label.resize(320, 120);
    label.show();
    return app.exec();
}
