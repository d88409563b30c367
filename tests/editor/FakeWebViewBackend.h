#pragma once

#include <vesper/WebView.h>

#include <functional>
#include <string>
#include <vector>

namespace vesper::test
{

/// A web view backend with no browser: records what the view asks of it and lets a test act
/// as the page (post messages, ask for resources, finish evaluations, fail).
struct FakeWebViewBackend  : public ui::WebView::Backend
{
    struct Evaluation
    {
        std::string script;
        std::function<void (const std::string&, const std::string&)> completion;
    };

    struct Record
    {
        Host* host = nullptr;
        ui::WebView::Options options;
        std::vector<std::string> initScripts, navigations;
        std::vector<Evaluation> evaluations;
        bool destroyed = false;
    };

    explicit FakeWebViewBackend (Record& r) : record (r) {}
    ~FakeWebViewBackend() override                                      { record.destroyed = true; }

    void createView (Host& host, const ui::WebView::Options& options) override
    {
        record.host = &host;
        record.options = options;
    }

    void addInitScript (const std::string& script) override             { record.initScripts.push_back (script); }
    void navigate (const std::string& url) override                     { record.navigations.push_back (url); }

    void evaluate (const std::string& script, std::function<void (const std::string&, const std::string&)> completion) override
    {
        record.evaluations.push_back ({ script, std::move (completion) });
    }

    Record& record;
};

} // namespace vesper::test
