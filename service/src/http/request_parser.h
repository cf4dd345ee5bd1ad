#pragma once

#include "http/http_request.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace tesmo::service {

// Beast's request parser, told to keep the request in Qt types and to count
// the header lines as well as their bytes.
class RequestParser : public boost::beast::http::basic_parser<true>
{
public:
    explicit RequestParser(const HttpLimits &limits) : m_maxLines(limits.maxHeaderLines)
    {
        // Beast's own limit bounds the bytes of one call, as fields are taken
        // as they complete; the connection counts the header's total.
        header_limit(std::uint32_t(limits.maxHeaderBytes));
        body_limit(std::uint64_t(limits.maxBodyBytes));
        // Stop at the end of the header, so that its size is known.
        eager(false);
    }

    HttpRequest request;

private:
    static QByteArray bytes(boost::beast::string_view view)
    {
        return QByteArray(view.data(), qsizetype(view.size()));
    }

    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int, boost::beast::error_code &) override
    {
        request.method = bytes(method);
        request.target = bytes(target);
    }

    void on_response_impl(int, boost::beast::string_view, int,
                          boost::beast::error_code &ec) override
    {
        ec = boost::beast::http::error::bad_version;
    }

    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code &ec) override
    {
        if (++m_lines > m_maxLines) {
            ec = boost::beast::http::error::header_limit;
            return;
        }
        request.headers.append({bytes(name), bytes(value)});
    }

    void on_header_impl(boost::beast::error_code &) override {}

    void on_body_init_impl(const boost::optional<std::uint64_t> &length,
                           boost::beast::error_code &) override
    {
        // The parser has checked the length against the limit already.
        if (length)
            request.body.reserve(qsizetype(*length));
    }

    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code &) override
    {
        request.body.append(body.data(), qsizetype(body.size()));
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::beast::error_code &) override
    {}

    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code &) override
    {
        request.body.append(body.data(), qsizetype(body.size()));
        return body.size();
    }

    void on_finish_impl(boost::beast::error_code &) override {}

    int m_maxLines;
    int m_lines = 0;
};

} // namespace tesmo::service
