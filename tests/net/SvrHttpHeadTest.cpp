#include "server/net/SvrHttpHead.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestHeader, ValueKeepsAllButOneLeadingBlank) {
  TRequestHeader h;
  EXPECT_TRUE(h.ParseLine("Content-Length:  12"));
  EXPECT_EQ(h.Get(rqContentLength), " 12");
  EXPECT_TRUE(h.ParseLine("user-agent: Probe/1.0  "));
  EXPECT_EQ(h.Get(rqUserAgent), "Probe/1.0  ");
  EXPECT_TRUE(h.ParseLine("HOST:x:8080"));
  EXPECT_EQ(h.Get(rqHost), "x:8080") << "only the first colon splits";
}

TEST(RequestHeader, UnknownNamesAndLinesWithoutColonChangeNothing) {
  TRequestHeader h;
  EXPECT_FALSE(h.ParseLine("GET / HTTP/1.0"));
  EXPECT_FALSE(h.ParseLine("X-Thing: 1"));
  EXPECT_FALSE(h.ParseLine("Host : a")) << "a blank before the colon belongs to the name";
  for (int i = 0; i < kRequestFieldCount; ++i) EXPECT_EQ(h.Values[i], "") << i;
}

TEST(RequestHeader, EveryTableNameLandsInItsField) {
  const char* names[] = {"Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language",
                         "Allow", "Authorization", "Cache-Control", "Connection", "Content-Base",
                         "Content-Encoding", "Content-Language", "Content-Length",
                         "Content-Location", "Content-MD5", "Content-Range", "Content-Type",
                         "Date", "ETag", "Expires", "From", "Host", "If-Modified-Since",
                         "If-Match", "If-None-Match", "If-Range", "If-Unmodified-Since",
                         "Last-Modified", "Max-Forwards", "Pragma", "Proxy-Authorization",
                         "Range", "Referer", "Transfer-Encoding", "Upgrade", "User-Agent", "Via",
                         "Cookie"};
  static_assert(sizeof names / sizeof names[0] == kRequestFieldCount);
  TRequestHeader h;
  for (int i = 0; i < kRequestFieldCount; ++i) {
    if (i == rqAuthorization) continue;  // derives the user name, tested below
    EXPECT_TRUE(h.SetField(names[i], "v" + std::to_string(i))) << names[i];
  }
  for (int i = 0; i < kRequestFieldCount; ++i) {
    if (i == rqAuthorization) continue;
    EXPECT_EQ(h.Values[i], "v" + std::to_string(i)) << names[i];
  }
}

TEST(RequestHeader, LastValueWinsAndEmptyValueIsKept) {
  TRequestHeader h;
  h.ParseLine("Cookie: a=1");
  h.ParseLine("Cookie: b=2");
  EXPECT_EQ(h.Get(rqCookie), "b=2");
  EXPECT_TRUE(h.ParseLine("Cookie:"));
  EXPECT_EQ(h.Get(rqCookie), "");
}

TEST(RequestHeader, BasicCredentialsGiveTheUserNameOnly) {
  TRequestHeader h;
  EXPECT_TRUE(h.ParseLine("Authorization: Basic YWxhZGRpbjpvcGVuc2VzYW1l"));  // aladdin:opensesame
  EXPECT_EQ(h.UserName, "aladdin");
  EXPECT_EQ(h.Get(rqAuthorization), "Basic YWxhZGRpbjpvcGVuc2VzYW1l");
  h.ParseLine("Authorization: Basic Ym9i");  // "bob", no colon: stays whole
  EXPECT_EQ(h.UserName, "bob");
  h.ParseLine("Authorization:");  // empty: the name from before stays
  EXPECT_EQ(h.UserName, "bob");
}

TEST(RequestHeader, ClearEmptiesValuesButNotLineOrUser) {
  TRequestHeader h;
  h.RequestLine = "GET / HTTP/1.0";
  h.ParseLine("Authorization: Basic Ym9iOnB3");
  h.ParseLine("Connection: Keep-Alive");
  h.Clear();
  EXPECT_EQ(h.Get(rqConnection), "");
  EXPECT_EQ(h.Get(rqAuthorization), "");
  EXPECT_EQ(h.RequestLine, "GET / HTTP/1.0");
  EXPECT_EQ(h.UserName, "bob");
}

TEST(ResponseHeader, NoValuesGiveTheStatusLineAlone) {
  TResponseHeader r;
  r.StatusCode = 404;
  r.ReasonText = "Not Found";
  EXPECT_EQ(r.BuildText(), "HTTP/1.0 404 Not Found\r\n");
}

TEST(ResponseHeader, ValuesGoOutInTableOrderAndCase) {
  TResponseHeader r;
  r.StatusCode = 200;
  r.ReasonText = "OK";
  r[rsSetCookie] = "s=1";
  r[rsContentType] = "text/html";
  r[rsMIMEVersion] = "1.0";
  r[rsServer] = "1.0/tovk";
  r[rsAge] = "";
  EXPECT_EQ(r.BuildText(),
            "HTTP/1.0 200 OK\r\nMIME-version: 1.0\r\nContent-Type: text/html\r\n"
            "Server: 1.0/tovk\r\nSet-Cookie: s=1\r\n");
}

TEST(ResponseHeader, NoValueBreaksItsLine) {
  TResponseHeader r;
  r.StatusCode = 200;
  r.ReasonText = "OK\r\nX: 1";
  EXPECT_TRUE(r.ParseLine("Content-Type: text/html\r\rSet-Cookie: evil=1"));
  r[rsLocation] = "/a\nSet-Cookie: b=2\x7f\x01\tc";
  EXPECT_EQ(r.BuildText(), "HTTP/1.0 200 OKX: 1\r\nContent-Type: text/htmlSet-Cookie: evil=1\r\n"
                           "Location: /aSet-Cookie: b=2\tc\r\n");
}

TEST(ResponseHeader, OnlyTheEighteenInputNamesAreTaken) {
  TResponseHeader r;
  EXPECT_TRUE(r.ParseLine("content-type: text/plain"));
  EXPECT_TRUE(r.ParseLine("Set-Cookie: a=1"));
  EXPECT_TRUE(r.ParseLine("SET-COOKIE: b=2"));
  EXPECT_TRUE(r.ParseLine("Transfer-Encoding:  chunked"));
  EXPECT_TRUE(r.ParseLine("Connection: keep-alive"));
  EXPECT_FALSE(r.ParseLine("Location: /x"));
  EXPECT_FALSE(r.ParseLine("Server: other"));
  EXPECT_FALSE(r.ParseLine("WWW-Authenticate: Basic"));
  EXPECT_FALSE(r.ParseLine("no colon"));
  EXPECT_EQ(r.Get(rsContentType), "text/plain");
  EXPECT_EQ(r.Get(rsSetCookie), "b=2") << "a second Set-Cookie replaces the first";
  EXPECT_EQ(r.Get(rsTransferEncoding), "") << "framing is the server's alone";
  EXPECT_EQ(r.Get(rsConnection), "");
  EXPECT_EQ(r.Get(rsLocation), "");
  EXPECT_EQ(r.Get(rsServer), "");
}

}  // namespace
