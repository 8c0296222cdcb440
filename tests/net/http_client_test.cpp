#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "base/error.hpp"
#include "net/multipart.hpp"
#include "net/url.hpp"
#include "support/test_certificates.hpp"
#include "support/test_http_server.hpp"

namespace tarq::net {
namespace {

using namespace std::chrono_literals;
using test::ReceivedRequest;
using test::Reply;
using test::TestHttpServer;

class HttpClientTest : public ::testing::Test {
 protected:
  // Runs one request to completion on the fixture's runtime.
  Response send(const Client& client, Request request) {
    context_.restart();
    auto future = boost::asio::co_spawn(context_, client.request(std::move(request)),
                                        boost::asio::use_future);
    context_.run();
    return future.get();
  }

  Response get(const Client& client, const std::string& url) {
    Request request;
    request.url = url;
    return send(client, std::move(request));
  }

  // The error text of a request that must fail.
  std::string failure(const Client& client, Request request) {
    try {
      send(client, std::move(request));
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "the request succeeded";
    return {};
  }

  // Declared before the clients of the tests, so that it outlives their connections.
  boost::asio::io_context context_;
};

Reply text(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

TEST_F(HttpClientTest, SequentialRequestsReuseOneConnection) {
  TestHttpServer server(
      [](const ReceivedRequest& request) { return text("at " + request.target); });
  Client client;
  for (const std::string path : {"/one", "/two", "/three"}) {
    const Response response = get(client, server.url(path));
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.body, "at " + path);
    EXPECT_EQ(response.url, server.url(path));
  }
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(HttpClientTest, ConnectionClosedByTheServerIsReplaced) {
  TestHttpServer server([](const ReceivedRequest&) {
    Reply reply = text("bye");
    reply.close = true;
    return reply;
  });
  Client client;
  EXPECT_EQ(get(client, server.url("/")).body, "bye");
  EXPECT_EQ(get(client, server.url("/")).body, "bye");
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST_F(HttpClientTest, TimeLimitOfRequestOrClientEndsAStalledExchange) {
  TestHttpServer server([](const ReceivedRequest&) {
    Reply reply = text("late");
    reply.delay = 30s;
    return reply;
  });
  Request request;
  request.url = server.url("/slow");
  request.timeout = 200ms;
  EXPECT_EQ(failure(Client(), request), "timed out after 200ms");

  ClientOptions options;
  options.timeout = 1s;
  request.timeout.reset();
  EXPECT_EQ(failure(Client(options), request), "timed out after 1s");
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  TestHttpServer server([](const ReceivedRequest&) { return text("ok"); });
  ClientOptions options;
  options.user_agent = "tarq-agent/0.1.0";
  Client client(options);
  Request request;
  request.method = "PATCH";
  request.url = server.url("/items?id=7");
  request.headers = {{"Authorization", "Bearer secret"}, {"X-Trace", "abc"}};
  set_json_body(request, {{"name", "x"}});
  send(client, request);

  const auto received = server.requests().at(0);
  EXPECT_EQ(received.method, "PATCH");
  EXPECT_EQ(received.target, "/items?id=7");
  EXPECT_EQ(received.body, R"({"name":"x"})");
  EXPECT_EQ(received.headers.at("content-type"), "application/json");
  EXPECT_EQ(received.headers.at("authorization"), "Bearer secret");
  EXPECT_EQ(received.headers.at("x-trace"), "abc");
  EXPECT_EQ(received.headers.at("user-agent"), "tarq-agent/0.1.0");
  EXPECT_EQ(received.headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpClientTest, SendsMultipartFormPartsInOrder) {
  TestHttpServer server([](const ReceivedRequest&) { return text("ok"); });
  MultipartForm form;
  form.add_text("senderId", "a-1");
  form.add_file("files", "report \"q3\".txt.pqc", "application/octet-stream",
                std::string("\0\x01payload", 9));
  const std::string content_type = form.content_type();
  const std::string boundary = content_type.substr(content_type.find('=') + 1);
  Request request;
  request.method = "POST";
  request.url = server.url("/send");
  set_form_body(request, std::move(form));
  send(Client(), request);

  const auto received = server.requests().at(0);
  EXPECT_EQ(received.headers.at("content-type"), content_type);
  EXPECT_EQ(received.body,
            "--" + boundary +
                "\r\nContent-Disposition: form-data; name=\"senderId\"\r\n\r\na-1\r\n"
                "--" +
                boundary +
                "\r\nContent-Disposition: form-data; name=\"files\"; "
                "filename=\"report %22q3%22.txt.pqc\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" +
                std::string("\0\x01payload", 9) + "\r\n--" + boundary + "--\r\n");
}

TEST_F(HttpClientTest, ReadsChunkedAndLengthDelimitedBodies) {
  const std::string large(300 * 1024, 'x');
  TestHttpServer server([&](const ReceivedRequest& request) {
    Reply reply = text(large);
    reply.chunked = request.target == "/chunked";
    return reply;
  });
  Client client;
  EXPECT_EQ(get(client, server.url("/chunked")).body, large);
  EXPECT_EQ(get(client, server.url("/plain")).body, large);
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(HttpClientTest, BodyLimitTruncatesAndKeepsTheConnectionOrFails) {
  const std::string large(3 * 1024 * 1024, 'y');
  TestHttpServer server([&](const ReceivedRequest& request) {
    Reply reply = text(large);
    reply.chunked = request.target == "/chunked";
    return reply;
  });
  Client client;
  for (const std::string path : {"/chunked", "/plain"}) {
    Request request;
    request.url = server.url(path);
    request.body_limit = {1024 * 1024, true};
    const Response response = send(client, request);
    EXPECT_EQ(response.body, large.substr(0, 1024 * 1024)) << path;
    EXPECT_TRUE(response.truncated) << path;
  }
  EXPECT_EQ(server.connections_accepted(), 1);

  Request exact;
  exact.url = server.url("/plain");
  exact.body_limit = {large.size(), false};
  EXPECT_FALSE(send(client, exact).truncated);

  Request refused;
  refused.url = server.url("/plain");
  refused.body_limit = {1000, false};
  EXPECT_EQ(failure(client, refused),
            "read response body from http://127.0.0.1:" + std::to_string(server.port()) +
                ": response body is larger than 1000 bytes");
}

TEST_F(HttpClientTest, NonSuccessStatusIsAResponseWithAStatusError) {
  TestHttpServer server([](const ReceivedRequest&) {
    Reply reply = text("missing");
    reply.status = 404;
    return reply;
  });
  const Response response = get(Client(), server.url("/nothing"));
  EXPECT_EQ(response.status, 404u);
  EXPECT_EQ(response.reason, "Not Found");
  EXPECT_EQ(response.body, "missing");
  EXPECT_EQ(status_error_text(response),
            "HTTP status 404 Not Found for URL " + server.url("/nothing"));
  EXPECT_THROW(response.ensure_success(), Error);
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  // A password in a configured URL stays out of every error text.
  Response with_password;
  with_password.status = 401;
  with_password.url = "https://agent:s3cret@relay.example/heartbeat";
  EXPECT_EQ(status_error_text(with_password),
            "HTTP status 401 Unauthorized for URL https://relay.example/heartbeat");
  try {
    parse_target("ftp://agent:s3cret@relay.example/x");
    ADD_FAILURE() << "ftp accepted";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
  }
  EXPECT_EQ(status_text(299), "299");
}

TEST_F(HttpClientTest, FollowsRedirectsWithTheirMethodRules) {
  TestHttpServer server([](const ReceivedRequest& request) {
    const auto redirect = [](unsigned status, std::string location) {
      Reply reply = text("moved");
      reply.status = status;
      reply.headers = {{"Location", std::move(location)}};
      return reply;
    };
    if (request.target == "/302")
      return redirect(302, "/chain");
    if (request.target == "/chain")
      return redirect(301, "final?from=chain");
    if (request.target == "/303")
      return redirect(303, "/final");
    if (request.target == "/307")
      return redirect(307, "/final");
    if (request.target == "/308")
      return redirect(308, "/final");
    return text(request.method + " " + request.target + " " + request.body);
  });
  Client client;
  const Response chained = get(client, server.url("/302"));
  EXPECT_EQ(chained.body, "GET /final?from=chain ");
  EXPECT_EQ(chained.url, server.url("/final?from=chain"));

  const std::pair<std::string, std::string> cases[] = {
      {"/303", "GET /final "}, {"/307", "POST /final data"}, {"/308", "POST /final data"}};
  for (const auto& [path, expected] : cases) {
    Request request;
    request.method = "POST";
    request.url = server.url(path);
    request.body = "data";
    EXPECT_EQ(send(client, request).body, expected) << path;
  }
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST_F(HttpClientTest, AuthorizationStaysWithItsOrigin) {
  TestHttpServer elsewhere([](const ReceivedRequest&) { return text("elsewhere"); });
  TestHttpServer home([&](const ReceivedRequest& request) {
    Reply reply;
    reply.status = 302;
    if (request.target == "/away") {
      reply.headers = {{"Location", elsewhere.url("/landing")}};
    } else if (request.target == "/stay") {
      reply.headers = {{"Location", "/landing"}};
    } else {
      reply.status = 200;
    }
    return reply;
  });
  Client client;
  for (const std::string path : {"/away", "/stay"}) {
    Request request;
    request.url = home.url(path);
    request.headers = {{"Authorization", "Bearer token"}};
    send(client, request);
  }
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].headers.count("authorization"), 0u);
  const auto home_requests = home.requests();
  ASSERT_EQ(home_requests.size(), 3u);
  EXPECT_EQ(home_requests[2].target, "/landing");
  EXPECT_EQ(home_requests[2].headers.at("authorization"), "Bearer token");
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  TestHttpServer server([](const ReceivedRequest& request) {
    const int step = std::stoi(request.target.substr(1));
    if (step == 0) {
      return text("arrived");
    }
    Reply reply;
    reply.status = 307;
    reply.headers = {{"Location", "/" + std::to_string(step - 1)}};
    return reply;
  });
  Client client;
  EXPECT_EQ(get(client, server.url("/10")).body, "arrived");
  Request request;
  request.url = server.url("/11");
  EXPECT_EQ(failure(client, request), "more than 10 redirects from " + server.url("/11"));
}

TEST_F(HttpClientTest, RefusesInvalidRequestsBeforeConnecting) {
  const std::pair<Request, std::string> cases[] = {
      {Request{"GE T", "http://127.0.0.1:1/"},
       "invalid HTTP method `GE T`: contains the byte 0x20"},
      {Request{"GET", "http://127.0.0.1:1/", {{"X(y)", "1"}}},
       "invalid header name `X(y)`: contains the character `(`"},
      {Request{"GET", "http://127.0.0.1:1/", {{"X-Y", "a\r\nInjected: 1"}}},
       "invalid header value for `X-Y`: contains the byte 0x0d"},
      {Request{"GET", "ftp://example.com/"},
       "unsupported URL scheme `ftp` in `ftp://example.com/`"},
      {Request{"GET", "not a url"}, "invalid URL `not a url`: "},
  };
  Client client;
  for (const auto& [request, expected] : cases) {
    EXPECT_EQ(failure(client, request).substr(0, expected.size()), expected);
  }
}

TEST_F(HttpClientTest, ConnectionRefusedNamesTheAddress) {
  boost::asio::io_context scratch;
  boost::asio::ip::tcp::acceptor probe(scratch, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(probe.local_endpoint().port());
  probe.close();
  Request request;
  request.url = "http://127.0.0.1:" + port + "/";
  EXPECT_EQ(failure(Client(), request), "connect to 127.0.0.1:" + port + ": Connection refused");
  // Under a time limit the refusal still ends the exchange, not the timer.
  request.timeout = 30s;
  EXPECT_EQ(failure(Client(), request), "connect to 127.0.0.1:" + port + ": Connection refused");
}

class HttpsClientTest : public HttpClientTest {
 protected:
  static test::ServerTls server_tls(const test::TestCertificates& certificates) {
    return {certificates.server_certificate_pem, certificates.server_key_pem};
  }
};

TEST_F(HttpsClientTest, VerifiesTheServerAgainstTheTrustStore) {
  const auto certificates = test::make_test_certificates("IP:127.0.0.1,DNS:localhost");
  TestHttpServer server([](const ReceivedRequest&) { return text("secure"); },
                        server_tls(certificates));

  Request request;
  request.url = server.url("/");
  EXPECT_EQ(failure(Client(), request),
            "TLS handshake with 127.0.0.1:" + std::to_string(server.port()) +
                ": certificate verify failed (SSL routines)");

  ClientOptions trusting;
  trusting.extra_ca_pem = {certificates.ca_pem};
  const Client client(trusting);
  EXPECT_EQ(get(client, server.url("/a")).body, "secure");
  EXPECT_EQ(get(client, "https://localhost:" + std::to_string(server.port()) + "/b").body,
            "secure");
  EXPECT_EQ(get(client, server.url("/c")).body, "secure");
  EXPECT_EQ(server.connections_accepted(), 3);  // two origins; the first one reused
}

TEST_F(HttpsClientTest, RefusesACertificateForAnotherName) {
  const auto certificates = test::make_test_certificates("DNS:other.example");
  TestHttpServer server([](const ReceivedRequest&) { return text("secure"); },
                        server_tls(certificates));
  ClientOptions trusting;
  trusting.extra_ca_pem = {certificates.ca_pem};
  Request request;
  request.url = server.url("/");
  EXPECT_EQ(failure(Client(trusting), request),
            "TLS handshake with 127.0.0.1:" + std::to_string(server.port()) +
                ": certificate verify failed (SSL routines)");
}

}  // namespace
}  // namespace tarq::net
