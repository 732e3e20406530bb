// sample-service: the sample photo service as a program, for trying the
// application offline. Prints "listening on http://127.0.0.1:PORT" as its
// first line and serves until it is stopped.
#include "SampleService.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Turns the command line into service options, starts the service and runs the Qt event loop until
// a signal ends it. Bad option values end the program with status 2 and a failed listen with
// status 1, both before the address line is printed. The service is started without a thread of
// its own, so it answers from this one, once app.exec() runs.
int main(int argc, char** argv)
{
    // Images are drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen during this construction, so the variable must be set before
    // it.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sample-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A sample photo service on the loopback address."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The port to listen on (0 picks a free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption photosOption(QStringLiteral("photos"), QStringLiteral("The number of photos in the catalogue."),
                                          QStringLiteral("N"), QStringLiteral("4500"));
    const QCommandLineOption bigOption(QStringLiteral("big-originals"), QStringLiteral("Serve originals of about 2 MB."));
    const QCommandLineOption keyOption(QStringLiteral("api-key"),
                                       QStringLiteral("Accept only this API key (default: any non-empty key)."),
                                       QStringLiteral("KEY"));
    parser.addOptions({portOption, photosOption, bigOption, keyOption});
    // Exits by itself on --help or an unknown option.
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range check keeps the quint16 cast below from wrapping: 65536 would become 0 and pick a
    // free port.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "sample-service: the port must be a number from 0 to 65535\n");
        return 2;
    }
    const int photos = parser.value(photosOption).toInt(&ok);
    if (!ok || photos < 0) {
        std::fprintf(stderr, "sample-service: the number of photos must be a non-negative number\n");
        return 2;
    }
    sampleservice::SampleServiceOptions options;
    options.photoCount = photos;
    options.bigOriginals = parser.isSet(bigOption);
    options.apiKey = parser.value(keyOption);

    sampleservice::SampleService service(options);
    if (!service.start(quint16(port))) {
        std::fprintf(stderr, "sample-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("listening on %s\n", qPrintable(service.hostname()));
    // Output to a pipe is fully buffered, so without the flush a waiting reader would not see the
    // line while the loop runs.
    std::fflush(stdout);

    // Stop cleanly on SIGINT and SIGTERM: the handler only writes to a pipe
    // that the event loop watches.
    static int signalPipe[2] = {-1, -1};
    // Non-blocking, so a full pipe cannot hang the handler. If the call fails, no handlers are
    // installed and the signals keep their previous action.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        QSocketNotifier* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        struct sigaction action {};
        // write() is async-signal-safe, while Qt calls are not. The lambda can convert to a plain
        // function pointer because signalPipe is static and needs no capture.
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
    return app.exec();
}
