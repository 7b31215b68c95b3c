// The yardstick of the start-up benchmark: a bare Qt Widgets program that
// shows an empty main window and waits to be ended.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(800, 600);
    window.show();
    return app.exec();
}
