#ifndef SINGLEAPPLICATION_H
#define SINGLEAPPLICATION_H

#include <QApplication>
#include <QString>

class QLocalServer;
class QWidget;

// The program's application object: a QApplication that keeps one instance per user.
//
// An exclusive lock on "<data folder>miravalockfile" (beside the data folder) decides
// whether this process is the first instance; the lock lasts until the process ends, also
// when it crashes. A local socket server, named after the executable and kept in the
// user's private runtime folder, lets a later start hand its last command-line argument
// to the running instance.
//
// Threads: everything runs on the main thread; newLocalConnection() from its event loop.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    // Takes the lock and either hands the command line to a running instance or opens the
    // local server; all of it happens here.
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    // Another instance holds the lock (or the lock could not be taken at all).
    bool isRunning();
    // The lock file could not be created, opened or locked for a reason other than
    // another instance holding it; lockFileError() says why.
    bool lockFileFailed() const;
    QString lockFileError() const;
    // The lock file's path: the data folder's path with "miravalockfile" appended.
    static QString lockFilePath();
    // Where the local server listens: the executable's file name in the user's private
    // runtime folder.
    QString serverPath() const;

private slots:
    void newLocalConnection();

private:
    bool tryLockFile();
    void initLocalConnection();
    void newLocalServer();

    QWidget* mainWindow;
    bool running;
    QLocalServer* localServer;
    QString serverName;
    bool lockFailed;
    QString lockError;
};

#endif // SINGLEAPPLICATION_H
