#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <optional>
#include <utility>

// A real HTTPS server on 127.0.0.1 for download tests, and the certificates
// it needs, made at run time.
namespace spindra::test {

// A fresh CA and a server certificate it signed for IP 127.0.0.1 and DNS
// localhost.
struct TestPki {
    QSslCertificate ca;
    QSslCertificate server_certificate;
    QSslKey server_key;
};

// Runs `openssl` in a temporary folder. Throws std::runtime_error on failure.
TestPki make_test_pki(const QString& ca_name = QStringLiteral("Spindra Test CA"));

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 200;
    QByteArray body;
    // Without Content-Length the server closes the connection to end the body.
    bool content_length = true;
    HeaderList extra_headers;
    // When set, only this many bytes of the body are sent and the connection
    // then stays open and silent, like a server that has stalled.
    std::optional<qsizetype> stall_after;
    // When set, the Content-Length sent instead of the body's real size, like
    // a server that lies about it (the body is sent and the connection closed).
    std::optional<qint64> declared_length;
};

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    HeaderList headers;
};

// Serves fixed responses per path; unknown paths get 404. Runs in the
// thread that creates it: whoever waits for a response must spin an event
// loop there (the fetcher's own loop does).
class HttpsServer : public QObject {
    Q_OBJECT

public:
    explicit HttpsServer(const TestPki& pki, QObject* parent = nullptr);
    ~HttpsServer() override;

    // "https://127.0.0.1:<port>"
    QString origin() const;

    void serve(const QByteArray& path, const HttpResponse& response);
    void serve_body(const QByteArray& path, const QByteArray& body, bool content_length = true);
    void redirect(const QByteArray& path, const QByteArray& location, int status = 302);

    // Requests that arrived complete, in order.
    const QList<HttpRequest>& requests() const { return requests_; }
    QByteArrayList request_paths() const;
    // Connections whose TLS handshake began, including failed ones.
    int handshakes() const { return handshakes_; }

private:
    void accept_pending();
    void read_request(QSslSocket* socket);

    QSslServer server_;
    QHash<QByteArray, HttpResponse> responses_;
    QHash<QSslSocket*, QByteArray> partial_;
    QList<HttpRequest> requests_;
    int handshakes_ = 0;
};

} // namespace spindra::test
