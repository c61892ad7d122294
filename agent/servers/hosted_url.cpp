#include "agent/servers/hosted_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace orbitdesk::agent::servers {

namespace {

Result<HostedUrl> from_view(const boost::urls::url_view& url) {
    const std::string scheme = url.scheme();
    if (scheme != "http" && scheme != "https") return Result<HostedUrl>::failure("not an http or https URL");
    if (!url.has_authority() || url.host().empty())
        return Result<HostedUrl>::failure("the URL names no host");
    HostedUrl hosted;
    hosted.tls = scheme == "https";
    hosted.host = url.host_type() == boost::urls::host_type::ipv6 ? std::string(url.encoded_host_address())
                                                                  : std::string(url.encoded_host());
    hosted.port =
        url.has_port() && !url.port().empty() ? std::string(url.port()) : (hosted.tls ? "443" : "80");
    const std::string path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    hosted.target = path;
    if (url.has_query()) hosted.target += "?" + std::string(url.encoded_query());
    std::string authority = std::string(url.encoded_host_and_port());
    hosted.shown = scheme + "://" + authority + path;
    boost::urls::url whole(url);
    whole.remove_fragment();
    hosted.href = std::string(whole.buffer());
    return Result<HostedUrl>::success(std::move(hosted));
}

}  // namespace

std::string HostedUrl::host_field() const {
    const bool default_port = port == (tls ? "443" : "80");
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return default_port ? name : name + ":" + port;
}

Result<HostedUrl> parse_hosted_url(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return Result<HostedUrl>::failure("not a valid URL");
    return from_view(*parsed);
}

Result<HostedUrl> resolve_same_origin(const HostedUrl& base, std::string_view reference) {
    const auto relative = boost::urls::parse_uri_reference(reference);
    if (!relative) return Result<HostedUrl>::failure("not a valid URL reference");
    boost::urls::url resolved;
    if (boost::urls::resolve(boost::urls::url_view(base.href), *relative, resolved).has_error())
        return Result<HostedUrl>::failure("not a valid URL reference");
    auto hosted = from_view(resolved);
    if (!hosted) return hosted;
    const HostedUrl& target = hosted.value();
    if (target.tls != base.tls || target.host != base.host || target.port != base.port)
        return Result<HostedUrl>::failure("it points to another host");
    return hosted;
}

}  // namespace orbitdesk::agent::servers

// Boost.URL is built here, into the agent, rather than linked as a library of its own.
#include <boost/url/src.hpp>
