/*
 * Compiles and searches patterns through Oniguruma entry points looked up at run time. The first
 * call to onig() loads the library and fills one shared table with either the function pointers or
 * an error text. compile() checks that table before using it, so a Regex exists only when loading
 * worked, and search() calls through the table without asking again.
 */
#include "platform/regex/onig_regex.h"

#include <dlfcn.h>
#include <oniguruma.h>

#include <fmt/format.h>

namespace ql::platform::regex {
namespace {

// The entry points, resolved once from a privately loaded copy of the library.
struct Onig {
    // decltype takes each type from the library's header without evaluating the name, so calls are
    // type-checked yet need no link to the library.
    decltype(&onig_initialize) initialize = nullptr;
    decltype(&onig_new) create = nullptr;
    decltype(&onig_free) free = nullptr;
    decltype(&onig_region_new) region_new = nullptr;
    decltype(&onig_region_free) region_free = nullptr;
    decltype(&onig_search) search = nullptr;
    decltype(&onig_error_code_to_str) error_text = nullptr;
    OnigEncoding utf8 = nullptr;
    OnigSyntaxType* perl = nullptr;
    std::string error;

    Onig() {
        // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps the
        // library's symbols from resolving references in others.
        void* lib = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            error = fmt::format("cannot load libonig.so.5: {}", why ? why : "unknown error");
            return;
        }
        bool ok = true;
        auto get = [&](auto& out, const char* name) {
            out = reinterpret_cast<std::remove_reference_t<decltype(out)>>(dlsym(lib, name));
            if (!out) ok = false;
        };
        get(initialize, "onig_initialize");
        get(create, "onig_new");
        get(free, "onig_free");
        get(region_new, "onig_region_new");
        get(region_free, "onig_region_free");
        get(search, "onig_search");
        get(error_text, "onig_error_code_to_str");
        get(utf8, "OnigEncodingUTF8");
        get(perl, "OnigSyntaxPerl");
        if (!ok) {
            error = "libonig.so.5 lacks an expected symbol";
            return;
        }
        OnigEncoding encodings[] = {utf8};
        if (initialize(encodings, 1) != ONIG_NORMAL) error = "cannot initialise Oniguruma";
    }
    bool ready() const { return error.empty(); }
};

const Onig& onig() {
    static const Onig loaded;  // never unloaded: compiled patterns live until exit
    return loaded;
}

}  // namespace

struct Regex::Impl {
    regex_t* regex = nullptr;
    ~Impl() {
        if (regex) onig().free(regex);
    }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from Regex holds
// no Impl and must not be searched.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
    const Onig& o = onig();
    if (!o.ready()) return Error{ErrorKind::Unsupported, o.error};
    auto impl = std::make_unique<Impl>();
    OnigErrorInfo info{};
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int rc = o.create(&impl->regex, p, p + pattern.size(), ONIG_OPTION_NONE, o.utf8, o.perl, &info);
    if (rc != ONIG_NORMAL) {
        // Leaves ~Impl nothing to free after a failed compile.
        impl->regex = nullptr;
        OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
        o.error_text(text, rc, &info);
        return Error{ErrorKind::InvalidInput,
                     fmt::format("pattern '{}': {}", pattern, reinterpret_cast<const char*>(text))};
    }
    return Regex(std::move(impl));
}

std::optional<MatchSpans> Regex::search(std::string_view text, std::size_t from) const {
    const Onig& o = onig();
    struct RegionFree {
        const Onig* o;
        // The 1 frees the region itself as well as its arrays.
        void operator()(OnigRegion* r) const noexcept { o->region_free(r, 1); }
    };
    std::unique_ptr<OnigRegion, RegionFree> region(o.region_new(), RegionFree{&o});
    // A start equal to the size is allowed, since an empty match can still lie at the end.
    if (!region || from > text.size()) return std::nullopt;
    // The search gets the whole text plus a start position, so look-behind and word boundaries see
    // the bytes before `from`.
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = begin + text.size();
    // A negative answer is "no match" or a matcher error; both leave the text as it is.
    if (o.search(impl_->regex, begin, end, begin + from, end, region.get(), ONIG_OPTION_NONE) < 0) return std::nullopt;
    // Offsets count bytes from the start of the text, not from `from`: pattern b(\d) on "ab12"
    // from 1 gives whole 1..3 and group1 2..3.
    MatchSpans m{{static_cast<std::size_t>(region->beg[0]), static_cast<std::size_t>(region->end[0])}, std::nullopt};
    if (region->num_regs > 1 && region->beg[1] >= 0)
        m.group1 = Span{static_cast<std::size_t>(region->beg[1]), static_cast<std::size_t>(region->end[1])};
    return m;
}

}  // namespace ql::platform::regex
