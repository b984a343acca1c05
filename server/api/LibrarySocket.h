#pragma once

#include <QTcpSocket>

// The socket the HTTP library is given in place of the client's connection. It has no
// descriptor of its own: it reads only what the RequestGuard hands it (one whole, judged
// request at a time) and passes every write and close on to the real connection.
class LibrarySocket : public QTcpSocket
{
    Q_OBJECT
public:
    // Takes the connected wire socket as its child.
    explicit LibrarySocket(QTcpSocket *wire, QObject *parent = nullptr);

    // Makes a request readable by the library and tells it so.
    void supply(const QByteArray &request);

    qint64 bytesAvailable() const override;
    void disconnectFromHost() override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void wireClosed();

    QTcpSocket *m_wire;
    QByteArray m_supplied;
};
