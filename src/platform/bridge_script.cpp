#include "platform/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace orbitdesk::platform {

namespace {

constexpr std::string_view kScript = R"JS(
// window.__ORBITDESK__ — the page's one way to the shell (frozen, not writable):
//   invoke(command, args?) -> Promise of the command's JSON answer; rejects with the error text
//   os:     { platform, arch, version }    plain strings placed by the shell
//   app:    { getVersion(), getName() }    -> Promise<string>
//   window: { title() -> Promise<string>, setTitle(title) -> Promise<void> }
//   downloads: { outcome(url) -> Promise<{ path, shown }> }  where the download of url was saved;
//              rejects with the reason it failed
//   agent:  { token() -> Promise<string | null> }  the launch token of the agent this shell started
// Built-in operations are answered only when the window's grant allows them.
(() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.orbitdesk;
  if (!handler || Object.prototype.hasOwnProperty.call(window, '__ORBITDESK__')) return;
  const post = handler.postMessage.bind(handler);
  const { parse, stringify } = JSON;
  const send = (message) =>
    new Promise((resolve) => resolve(post(stringify(message)))).then((answer) => {
      const settled = parse(answer);
      if (settled.ok) return settled.value;
      throw settled.error;
    });
  const invoke = (command, args) => send({ kind: 'command', name: String(command), args: args ?? {} });
  const builtin = (operation, args) => send({ kind: 'builtin', name: operation, args: args ?? {} });
  const bridge = Object.freeze({
    invoke,
    os: Object.freeze(__OS__),
    app: Object.freeze({
      getVersion: () => builtin('app.version'),
      getName: () => builtin('app.name'),
    }),
    window: Object.freeze({
      title: () => builtin('window.title'),
      setTitle: (title) => builtin('window.set_title', { title }).then(() => undefined),
    }),
    downloads: Object.freeze({
      outcome: (url) => builtin('download.outcome', { url: String(url) }),
    }),
    agent: Object.freeze({
      token: () => builtin('agent.token'),
    }),
  });
  Object.defineProperty(window, '__ORBITDESK__', { value: bridge, writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string bridge_script(const OsInfo& os) {
    std::string script(kScript);
    std::string os_json =
        nlohmann::json{{"platform", os.platform}, {"arch", os.arch}, {"version", os.version}}.dump();
    script.replace(script.find("__OS__"), 6, os_json);
    return script;
}

}  // namespace orbitdesk::platform
