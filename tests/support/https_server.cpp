/*
 * Makes a throwaway CA and server certificate with the openssl command line. It then serves fixed
 * HTTP/1.1 replies over TLS on a loopback port. accept_pending adopts each new socket and sends
 * its bytes to read_request. read_request buffers them in partial_ until the blank line that ends
 * the head, records the parsed request in requests_ and answers from responses_. Each connection
 * carries one request: once its head is complete, the socket's handlers are dropped and
 * "Connection: close" is sent. Responses must be registered before the request that needs them
 * arrives.
 */
#include "support/https_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

// A short write counts as a failure, just as a failed open does.
void write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Channels are merged so that the exception carries openssl's own diagnostics. A process that
// cannot start also makes waitForFinished return false, so it throws the same way.
void run_openssl(const QString& dir, const QStringList& args) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished(-1) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(u' ').toStdString() +
                                 " failed: " + openssl.readAll().toStdString());
}

// -nodes leaves the private key unencrypted, so QSslKey can load it without a passphrase.
const QStringList EC_KEY{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};

// Any status outside this table gets the phrase "Status"; only the number in the status line
// carries the meaning.
QByteArray reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// All files are made in a temporary folder that is removed when dir goes out of scope. That
// happens after the PEM texts have been read into memory. Both certificates last two days.
TestPki make_test_pki(const QString& ca_name) {
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    const QDir d(dir.path());
    // Own configuration files, so the system's openssl.cnf adds no extensions.
    write_text(d.filePath(u"ca.cnf"_s), "[req]\ndistinguished_name = dn\nprompt = no\n"
                                        "x509_extensions = v3_ca\n[dn]\nCN = " +
                                            ca_name.toUtf8() +
                                            "\n[v3_ca]\nbasicConstraints = critical,CA:TRUE\n"
                                            "keyUsage = critical,keyCertSign,cRLSign\n"
                                            "subjectKeyIdentifier = hash\n");
    write_text(d.filePath(u"server.cnf"_s),
               "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = 127.0.0.1\n");
    write_text(d.filePath(u"server_ext.cnf"_s),
               "[v3_server]\nsubjectAltName = IP:127.0.0.1,DNS:localhost\n"
               "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
               "extendedKeyUsage = serverAuth\nauthorityKeyIdentifier = keyid\n");

    // First step: a self-signed CA certificate that takes its extensions from the v3_ca section of
    // ca.cnf.
    run_openssl(dir.path(), QStringList{u"req"_s, u"-x509"_s} + EC_KEY +
                                QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.crt"_s,
                                            u"-days"_s, u"2"_s, u"-config"_s, u"ca.cnf"_s});
    // Second step: the server's key and a signing request with CN 127.0.0.1.
    run_openssl(dir.path(), QStringList{u"req"_s, u"-new"_s} + EC_KEY +
                                QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s,
                                            u"server.csr"_s, u"-config"_s, u"server.cnf"_s});
    // Third step: the CA signs the request. -CAcreateserial writes a serial file into the folder,
    // and the v3_server section adds the subject alternative names that clients check.
    run_openssl(dir.path(), {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.crt"_s,
                             u"-CAkey"_s, u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s,
                             u"server.crt"_s, u"-days"_s, u"2"_s, u"-extfile"_s,
                             u"server_ext.cnf"_s, u"-extensions"_s, u"v3_server"_s});

    TestPki pki;
    pki.ca = QSslCertificate(read_text(d.filePath(u"ca.crt"_s)), QSsl::Pem);
    pki.server_certificate = QSslCertificate(read_text(d.filePath(u"server.crt"_s)), QSsl::Pem);
    // QSsl::Ec must match the key type that EC_KEY asked openssl for, or the key loads as null and
    // the check below throws.
    pki.server_key = QSslKey(read_text(d.filePath(u"server.key"_s)), QSsl::Ec, QSsl::Pem);
    if (pki.ca.isNull() || pki.server_certificate.isNull() || pki.server_key.isNull())
        throw std::runtime_error("Qt cannot load the certificates openssl made");
    return pki;
}

HttpsServer::HttpsServer(const TestPki& pki, QObject* parent) : QObject(parent) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(pki.server_certificate);
    config.setPrivateKey(pki.server_key);
    // VerifyNone means the server asks clients for no certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    connect(&server_, &QSslServer::startedEncryptionHandshake, this, [this] { ++handshakes_; });
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &HttpsServer::accept_pending);
    // Port 0 lets the system choose a free port; origin() reads the chosen port back from the
    // server.
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen: " + server_.errorString().toStdString());
}

// Only direct children are deleted, which are the sockets that accept_pending adopted, including
// ones left open by stall_after.
HttpsServer::~HttpsServer() {
    // Closing a socket may signal; close them while the handlers' state lives.
    for (QSslSocket* socket : findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect();
        delete socket;
    }
}

QString HttpsServer::origin() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(server_.serverPort());
}

void HttpsServer::serve(const QByteArray& path, const HttpResponse& response) {
    // A later call for the same path replaces the earlier response. The key must equal the
    // request's path exactly as sent, including any query string.
    responses_.insert(path, response);
}

void HttpsServer::serve_body(const QByteArray& path, const QByteArray& body, bool content_length) {
    HttpResponse response;
    response.body = body;
    response.content_length = content_length;
    serve(path, response);
}

void HttpsServer::redirect(const QByteArray& path, const QByteArray& location, int status) {
    HttpResponse response;
    response.status = status;
    response.body = "moved";
    // The body "moved" goes out with a Content-Length of 5.
    response.extra_headers = {{"Location", location}};
    serve(path, response);
}

QByteArrayList HttpsServer::request_paths() const {
    QByteArrayList paths;
    for (const HttpRequest& request : requests_)
        paths << request.path;
    return paths;
}

void HttpsServer::accept_pending() {
    while (server_.hasPendingConnections()) {
        // Every queued connection is drained in one call, and anything that is not a QSslSocket is
        // skipped.
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (!socket)
            continue;
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { read_request(socket); });
        // A client that disconnects before finishing its head leaves no buffer behind.
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            partial_.remove(socket);
            socket->deleteLater();
        });
        // Data may already be buffered before readyRead was connected, so the socket is read once
        // at once.
        read_request(socket);
    }
}

void HttpsServer::read_request(QSslSocket* socket) {
    // operator[] creates an empty buffer the first time a socket is seen.
    QByteArray& buffer = partial_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Lines are split on "\n" alone; the trailing "\r" on each line is removed by trimmed() below.
    const QByteArrayList lines = buffer.left(end).split('\n');
    buffer.clear();
    // Dropping this object's connections removes both lambdas, so bytes arriving later are
    // ignored. The disconnected handler is replaced by a plain deleteLater.
    socket->disconnect(this);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    partial_.remove(socket);

    HttpRequest request;
    // For "GET /a?b HTTP/1.1" the method is GET and the path is /a?b; missing words become empty
    // through value().
    const QByteArrayList request_line = lines.value(0).trimmed().split(' ');
    request.method = request_line.value(0);
    request.path = request_line.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    requests_.append(request);

    HttpResponse response;
    const auto known = responses_.constFind(request.path);
    if (known != responses_.constEnd()) {
        response = *known;
    } else {
        response.status = 404;
        response.body = "no such file";
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reason_phrase(response.status) + "\r\nConnection: close\r\n";
    if (response.content_length)
        head += "Content-Length: " +
                QByteArray::number(response.declared_length.value_or(response.body.size())) +
                "\r\n";
    for (const auto& [name, value] : response.extra_headers)
        head += name + ": " + value + "\r\n";
    if (response.stall_after) {
        // Only the head and the first stall_after bytes go out; a count at or above the body size
        // sends everything. The socket stays open until the client leaves or the server is
        // destroyed.
        socket->write(head + "\r\n" + response.body.left(*response.stall_after));
        return;
    }
    socket->write(head + "\r\n" + response.body);
    // Closing after the queued bytes are sent also ends a body without length.
    socket->disconnectFromHost();
}

} // namespace spindra::test
