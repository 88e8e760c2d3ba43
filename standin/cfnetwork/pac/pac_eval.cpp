// The PAC evaluator: runs FindProxyForURL of a proxy auto-configuration script in a JavaScript
// engine that knows only the standard PAC functions. Started by CFNetwork in a child process
// with time and memory limits; reads "URL\nHOST\nMY-ADDRESS\n" and the script from standard
// input, writes the answer to standard output. Exit status 0 with an answer, 2 when the script
// fails to compile or run, 3 for bad input.
#include <duktape.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxInput = 4 * 1024 * 1024;
// The script's heap, whatever limits the process has besides.
constexpr size_t kMaxHeap = 128 * 1024 * 1024;
constexpr size_t kMaxAnswer = 64 * 1024;

std::string g_myAddress;

// duktape's allocator with a ceiling: each block carries its size in front.
size_t g_heapUsed = 0;

void* heapAlloc(void*, duk_size_t a_size)
{
    if (a_size > kMaxHeap - g_heapUsed)
        return nullptr;
    auto* p = static_cast<size_t*>(std::malloc(a_size + sizeof(size_t) * 2));
    if (!p)
        return nullptr;
    *p = a_size;
    g_heapUsed += a_size;
    return p + 2;
}

void heapFree(void*, void* a_ptr)
{
    if (!a_ptr)
        return;
    size_t* p = static_cast<size_t*>(a_ptr) - 2;
    g_heapUsed -= *p;
    std::free(p);
}

void* heapRealloc(void* a_udata, void* a_ptr, duk_size_t a_size)
{
    if (!a_ptr)
        return heapAlloc(a_udata, a_size);
    if (a_size == 0) {
        heapFree(a_udata, a_ptr);
        return nullptr;
    }
    size_t* p = static_cast<size_t*>(a_ptr) - 2;
    const size_t old = *p;
    if (a_size > old && a_size - old > kMaxHeap - g_heapUsed)
        return nullptr;
    auto* q = static_cast<size_t*>(std::realloc(p, a_size + sizeof(size_t) * 2));
    if (!q)
        return nullptr;
    *q = a_size;
    g_heapUsed = g_heapUsed - old + a_size;
    return q + 2;
}

void fatal(void*, const char* a_msg)
{
    std::fprintf(stderr, "engine: %s\n", a_msg ? a_msg : "fatal error");
    std::_Exit(2);
}

// dnsResolve(host): the first IPv4 address, or null.
duk_ret_t dnsResolve(duk_context* a_ctx)
{
    const char* host = duk_safe_to_string(a_ctx, 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        duk_push_null(a_ctx);
        return 1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(res);
    duk_push_string(a_ctx, text);
    return 1;
}

duk_ret_t myIpAddress(duk_context* a_ctx)
{
    duk_push_string(a_ctx, g_myAddress.empty() ? "127.0.0.1" : g_myAddress.c_str());
    return 1;
}

duk_ret_t alertFn(duk_context*)
{
    return 0;
}

// The standard functions that need no system access, in the engine's own language.
const char* const kPacUtils = R"JS(
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function isPlainHostName(host) { return String(host).indexOf('.') == -1 && String(host).indexOf(':') == -1; }
function isResolvable(host) { return dnsResolve(host) != null; }
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0;
}
function __pacAddr(text) {
  var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(String(text));
  if (!m) return null;
  for (var i = 1; i <= 4; i++) if (m[i] > 255) return null;
  return ((m[1] << 24) | (m[2] << 16) | (m[3] << 8) | (m[4] << 0)) >>> 0;
}
function isInNet(ipaddr, pattern, maskstr) {
  var host = __pacAddr(ipaddr);
  if (host === null) {
    var resolved = dnsResolve(ipaddr);
    if (resolved == null) return false;
    host = __pacAddr(resolved);
    if (host === null) return false;
  }
  var pat = __pacAddr(pattern), mask = __pacAddr(maskstr);
  if (pat === null || mask === null) return false;
  return ((host & mask) >>> 0) == ((pat & mask) >>> 0);
}
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|\[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __pacGmt(args) { return args.length > 0 && args[args.length - 1] == 'GMT'; }
function weekdayRange() {
  var gmt = __pacGmt(arguments), n = arguments.length - (gmt ? 1 : 0);
  var now = new Date(), today = gmt ? now.getUTCDay() : now.getDay();
  var a = __pacDays.indexOf(String(arguments[0])), b = n > 1 ? __pacDays.indexOf(String(arguments[1])) : a;
  if (a < 0 || b < 0) return false;
  return a <= b ? (today >= a && today <= b) : (today >= a || today <= b);
}
function timeRange() {
  var gmt = __pacGmt(arguments), n = arguments.length - (gmt ? 1 : 0);
  var now = new Date(), h = gmt ? now.getUTCHours() : now.getHours();
  var m = gmt ? now.getUTCMinutes() : now.getMinutes(), s = gmt ? now.getUTCSeconds() : now.getSeconds();
  var cur = h * 3600 + m * 60 + s, a = arguments;
  if (n == 1) return h == a[0];
  if (n == 2) return h >= a[0] && h < a[1];
  if (n == 4) { var f = a[0] * 3600 + a[1] * 60, t = a[2] * 3600 + a[3] * 60; return cur >= f && cur < t; }
  if (n == 6) { var f2 = a[0] * 3600 + a[1] * 60 + a[2], t2 = a[3] * 3600 + a[4] * 60 + a[5]; return cur >= f2 && cur <= t2; }
  return false;
}
function dateRange() {
  var gmt = __pacGmt(arguments), n = arguments.length - (gmt ? 1 : 0), now = new Date();
  var d = gmt ? now.getUTCDate() : now.getDate(), mo = gmt ? now.getUTCMonth() : now.getMonth();
  var y = gmt ? now.getUTCFullYear() : now.getFullYear(), a = arguments;
  function val(x) { var i = __pacMonths.indexOf(String(x)); return i >= 0 ? {m: i} : (x > 31 ? {y: x} : {d: x}); }
  if (n == 1) { var v = val(a[0]); return v.m !== undefined ? v.m == mo : (v.y !== undefined ? v.y == y : v.d == d); }
  if (n == 2) {
    var p = val(a[0]), q = val(a[1]);
    if (p.m !== undefined) return p.m <= q.m ? (mo >= p.m && mo <= q.m) : (mo >= p.m || mo <= q.m);
    if (p.y !== undefined) return y >= p.y && y <= q.y;
    return p.d <= q.d ? (d >= p.d && d <= q.d) : (d >= p.d || d <= q.d);
  }
  return false;
}
)JS";

bool readAll(std::string& a_out)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        a_out.append(buf, static_cast<size_t>(n));
        if (a_out.size() > kMaxInput)
            return false;
    }
}

bool takeLine(std::string& a_in, std::string& a_line)
{
    size_t nl = a_in.find('\n');
    if (nl == std::string::npos)
        return false;
    a_line = a_in.substr(0, nl);
    a_in.erase(0, nl + 1);
    return true;
}

} // namespace

int main()
{
    std::string input, url, host;
    if (!readAll(input) || !takeLine(input, url) || !takeLine(input, host) || !takeLine(input, g_myAddress))
        return 3;
    duk_context* ctx = duk_create_heap(heapAlloc, heapRealloc, heapFree, nullptr, fatal);
    if (!ctx)
        return 2;
    duk_push_global_object(ctx);
    duk_push_c_function(ctx, dnsResolve, 1);
    duk_put_prop_string(ctx, -2, "dnsResolve");
    duk_push_c_function(ctx, myIpAddress, 0);
    duk_put_prop_string(ctx, -2, "myIpAddress");
    duk_push_c_function(ctx, alertFn, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, "alert");
    duk_pop(ctx);
    if (duk_peval_string(ctx, kPacUtils) != 0) {
        std::fprintf(stderr, "PAC functions: %s\n", duk_safe_to_string(ctx, -1));
        return 2;
    }
    duk_pop(ctx);
    if (duk_peval_lstring(ctx, input.data(), input.size()) != 0) {
        std::fprintf(stderr, "script: %s\n", duk_safe_to_string(ctx, -1));
        return 2;
    }
    duk_pop(ctx);
    duk_push_global_object(ctx);
    if (!duk_get_prop_string(ctx, -1, "FindProxyForURL") || !duk_is_function(ctx, -1)) {
        std::fprintf(stderr, "script: no FindProxyForURL\n");
        return 2;
    }
    duk_push_string(ctx, url.c_str());
    duk_push_string(ctx, host.c_str());
    if (duk_pcall(ctx, 2) != 0) {
        std::fprintf(stderr, "FindProxyForURL: %s\n", duk_safe_to_string(ctx, -1));
        return 2;
    }
    std::string answer = duk_safe_to_string(ctx, -1);
    if (answer.size() > kMaxAnswer)
        answer.resize(kMaxAnswer);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
    duk_destroy_heap(ctx);
    return 0;
}
