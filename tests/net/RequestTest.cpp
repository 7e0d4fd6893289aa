#include "server/net/Request.h"

#include <gtest/gtest.h>

namespace {

std::pair<int, std::string> Parse(const std::string& line) {
  uint8_t method = 99;
  std::string url;
  ParseRequestLine(line, method, url);
  return {method, url};
}

TRequest FromLines(const std::vector<std::string>& lines, TMemoryStream& body) {
  return TRequest::FromLines(lines, body, "10.0.0.1", false, 7);
}

}  // namespace

TEST(ParseRequestLine, MethodIsTheExactFirstWord) {
  EXPECT_EQ(Parse("GET /HEAD.html HTTP/1.0"), std::make_pair(int(mtGet), std::string("/HEAD.html")));
  EXPECT_EQ(Parse("POST /cgi/GET.pl HTTP/1.0"), std::make_pair(int(mtPost), std::string("/cgi/GET.pl")));
  EXPECT_EQ(Parse("HEAD / HTTP/1.0").first, mtHead);
  EXPECT_EQ(Parse("get / HTTP/1.0").first, mtUnknown);
  EXPECT_EQ(Parse("PUT / HTTP/1.0").first, mtUnknown);
}

TEST(ParseRequestLine, AbsoluteUrlLosesSchemeAndHost) {
  EXPECT_EQ(Parse("GET http://www.example:8080/a/b.html HTTP/1.0").second, "/a/b.html");
  EXPECT_EQ(Parse("GET HTTP://hostonly HTTP/1.0").second, "hostonly");
  EXPECT_EQ(Parse("GET /a?u=http://b.example/c HTTP/1.0").second, "/a?u=http://b.example/c");
}

TEST(ParseRequestLine, SimpleRequestsAndLinesWithoutBlank) {
  EXPECT_EQ(Parse("GET /simple").second, "/simple");
  EXPECT_EQ(Parse("GET /two words").second, "/two words");
  EXPECT_EQ(Parse("GET").second, "");
}

TEST(Request, IsParsedOnceFromTheHeadLines) {
  TMemoryStream body;
  // "QWxhZGRpbjpvcGVuIHNlc2FtZQ==" is Aladdin:open sesame.
  TRequest request = FromLines({"GET /a%20b/../c%2Fd?x=%41 HTTP/1.0", "Host: h",
                                "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
                               body);
  EXPECT_EQ(request.Method, mtGet);
  EXPECT_EQ(request.RawUrl, "/a%20b/../c%2Fd?x=%41");
  EXPECT_EQ(request.Path, "/a%20b/../c%2Fd") << "the URL path is the raw one";
  EXPECT_EQ(request.Query, "x=%41");
  EXPECT_EQ(request.Version, "HTTP/1.0");
  EXPECT_EQ(request.Requested, request.RawUrl) << "a URL with a query is not decoded";
  EXPECT_EQ(request.Url, "/c%2Fd?x=%41");
  EXPECT_FALSE(request.Climbed);
  EXPECT_EQ(request.Get(rqHost), "h");
  EXPECT_EQ(request.Header.UserName, "Aladdin");
  EXPECT_EQ(request.Credentials, "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(request.PeerAddr, "10.0.0.1");
  EXPECT_EQ(request.ConnectionNumber, 7u);
  EXPECT_EQ(request.Body, &body);

  TRequest decoded = FromLines({"HEAD /x%2F..%5C..%5Cy"}, body);
  EXPECT_EQ(decoded.Version, "") << "a simple request has no version";
  EXPECT_EQ(decoded.Requested, "/x/..\\..\\y");
  EXPECT_TRUE(decoded.Climbed) << "a backslash climbs like a slash";
  EXPECT_TRUE(FromLines({"GET /a%0Db HTTP/1.0"}, body).ControlBytes);
  EXPECT_TRUE(FromLines({"GET /a%00b HTTP/1.0"}, body).ControlBytes);
  EXPECT_FALSE(FromLines({"GET /a?%00 HTTP/1.0"}, body).ControlBytes)
      << "the query is not looked at";
  EXPECT_EQ(FromLines({}, body).Url, "/") << "a refused request line keeps nothing";
}

TEST(Request, ASubRequestHasItsOwnLineAndKeepsTheClient) {
  TMemoryStream body;
  const TRequest page = FromLines(
      {"POST /page.shtml?q=1 HTTP/1.0", "Cookie: c=1", "Authorization: Basic eDp5"}, body);
  const TRequest sub = page.WithUrl("/inc/../x.txt?y=2", "/x.txt?y=2", false);
  EXPECT_EQ(sub.RequestLine(), "GET /x.txt?y=2 HTTP/1.0");
  EXPECT_EQ(sub.Method, mtGet);
  EXPECT_EQ(sub.Path, "/x.txt");
  EXPECT_EQ(sub.Query, "y=2");
  EXPECT_EQ(sub.Requested, "/inc/../x.txt?y=2") << "the URL as the include asked it";
  EXPECT_EQ(sub.Get(rqCookie), "c=1");
  EXPECT_EQ(sub.Credentials, "eDp5");
  EXPECT_EQ(sub.Body, &body);
  EXPECT_EQ(page.RequestLine(), "POST /page.shtml?q=1 HTTP/1.0") << "the page's request stays";
  EXPECT_EQ(page.Path, "/page.shtml");
}
