// The table of file types and the rules made from it.
#include "tree/file_types.h"

#include <iterator>

#include "tree/file_selection.h"

namespace tarnwick {

// The names and globs as ripgrep 13 lists them (`rg --type-list`), so that -t NAME selects here
// what it selects there.
const FileType kFileTypes[] = {
    {"agda", "*.agda, *.lagda"},
    {"aidl", "*.aidl"},
    {"amake", "*.bp, *.mk"},
    {"asciidoc", "*.adoc, *.asc, *.asciidoc"},
    {"asm", "*.S, *.asm, *.s"},
    {"asp", "*.ascx, *.ascx.cs, *.ascx.vb, *.aspx, *.aspx.cs, *.aspx.vb"},
    {"ats", "*.ats, *.dats, *.hats, *.sats"},
    {"avro", "*.avdl, *.avpr, *.avsc"},
    {"awk", "*.awk"},
    {"bazel", "*.BUILD, *.bazel, *.bazelrc, *.bzl, BUILD, WORKSPACE"},
    {"bitbake", "*.bb, *.bbappend, *.bbclass, *.conf, *.inc"},
    {"brotli", "*.br"},
    {"buildstream", "*.bst"},
    {"bzip2", "*.bz2, *.tbz2"},
    {"c", "*.[chH], *.[chH].in, *.cats"},
    {"cabal", "*.cabal"},
    {"cbor", "*.cbor"},
    {"ceylon", "*.ceylon"},
    {"clojure", "*.clj, *.cljc, *.cljs, *.cljx"},
    {"cmake", "*.cmake, CMakeLists.txt"},
    {"coffeescript", "*.coffee"},
    {"config", "*.cfg, *.conf, *.config, *.ini"},
    {"coq", "*.v"},
    {"cpp", "*.[ChH], *.[ChH].in, *.[ch]pp, *.[ch]pp.in, *.[ch]xx, *.[ch]xx.in, *.cc, *.cc.in, *.hh, *.hh.in, *.inl"},
    {"creole", "*.creole"},
    {"crystal", "*.cr, Projectfile"},
    {"cs", "*.cs"},
    {"csharp", "*.cs"},
    {"cshtml", "*.cshtml"},
    {"css", "*.css, *.scss"},
    {"csv", "*.csv"},
    {"cython", "*.pxd, *.pxi, *.pyx"},
    {"d", "*.d"},
    {"dart", "*.dart"},
    {"dhall", "*.dhall"},
    {"diff", "*.diff, *.patch"},
    {"docker", "*Dockerfile*"},
    {"dvc", "*.dvc, Dvcfile"},
    {"ebuild", "*.ebuild"},
    {"edn", "*.edn"},
    {"elisp", "*.el"},
    {"elixir", "*.eex, *.ex, *.exs"},
    {"elm", "*.elm"},
    {"erb", "*.erb"},
    {"erlang", "*.erl, *.hrl"},
    {"fidl", "*.fidl"},
    {"fish", "*.fish"},
    {"flatbuffers", "*.fbs"},
    {"fortran", "*.F, *.F77, *.F90, *.F95, *.f, *.f77, *.f90, *.f95, *.pfo"},
    {"fsharp", "*.fs, *.fsi, *.fsx"},
    {"fut", ".fut"},
    {"gap", "*.g, *.gap, *.gd, *.gi, *.tst"},
    {"gn", "*.gn, *.gni"},
    {"go", "*.go"},
    {"gradle", "*.gradle"},
    {"groovy", "*.gradle, *.groovy"},
    {"gzip", "*.gz, *.tgz"},
    {"h", "*.h, *.hpp"},
    {"haml", "*.haml"},
    {"haskell", "*.c2hs, *.cpphs, *.hs, *.hsc, *.lhs"},
    {"hbs", "*.hbs"},
    {"hs", "*.hs, *.lhs"},
    {"html", "*.ejs, *.htm, *.html"},
    {"idris", "*.idr, *.lidr"},
    {"java", "*.java, *.jsp, *.jspx, *.properties"},
    {"jinja", "*.j2, *.jinja, *.jinja2"},
    {"jl", "*.jl"},
    {"js", "*.js, *.jsx, *.vue"},
    {"json", "*.json, composer.lock"},
    {"jsonl", "*.jsonl"},
    {"julia", "*.jl"},
    {"jupyter", "*.ipynb, *.jpynb"},
    {"k", "*.k"},
    {"kotlin", "*.kt, *.kts"},
    {"less", "*.less"},
    {"license",
     "*[.-]LICEN[CS]E*, AGPL-*[0-9]*, APACHE-*[0-9]*, BSD-*[0-9]*, CC-BY-*, COPYING, COPYING[.-]*, COPYRIGHT, "
     "COPYRIGHT[.-]*, EULA, EULA[.-]*, GFDL-*[0-9]*, GNU-*[0-9]*, GPL-*[0-9]*, LGPL-*[0-9]*, LICEN[CS]E, "
     "LICEN[CS]E[.-]*, MIT-*[0-9]*, MPL-*[0-9]*, NOTICE, NOTICE[.-]*, OFL-*[0-9]*, PATENTS, PATENTS[.-]*, "
     "UNLICEN[CS]E, UNLICEN[CS]E[.-]*, agpl[.-]*, gpl[.-]*, lgpl[.-]*, licen[cs]e, licen[cs]e.*"},
    {"lisp", "*.el, *.jl, *.lisp, *.lsp, *.sc, *.scm"},
    {"lock", "*.lock, package-lock.json"},
    {"log", "*.log"},
    {"lua", "*.lua"},
    {"lz4", "*.lz4"},
    {"lzma", "*.lzma"},
    {"m4", "*.ac, *.m4"},
    {"make",
     "*.mak, *.mk, [Gg][Nn][Uu]makefile, [Gg][Nn][Uu]makefile.am, [Gg][Nn][Uu]makefile.in, [Mm]akefile, "
     "[Mm]akefile.am, [Mm]akefile.in"},
    {"mako", "*.mako, *.mao"},
    {"man", "*.[0-9][cEFMmpSx], *.[0-9lnpx]"},
    {"markdown", "*.markdown, *.md, *.mdown, *.mkdn"},
    {"matlab", "*.m"},
    {"md", "*.markdown, *.md, *.mdown, *.mkdn"},
    {"meson", "meson.build, meson_options.txt"},
    {"minified", "*.min.css, *.min.html, *.min.js"},
    {"mint", "*.mint"},
    {"mk", "mkfile"},
    {"ml", "*.ml"},
    {"msbuild", "*.csproj, *.fsproj, *.proj, *.props, *.targets, *.vcxproj"},
    {"nim", "*.nim, *.nimble, *.nimf, *.nims"},
    {"nix", "*.nix"},
    {"objc", "*.h, *.m"},
    {"objcpp", "*.h, *.mm"},
    {"ocaml", "*.ml, *.mli, *.mll, *.mly"},
    {"org", "*.org, *.org_archive"},
    {"pascal", "*.dpr, *.inc, *.lpr, *.pas, *.pp"},
    {"pdf", "*.pdf"},
    {"perl", "*.PL, *.perl, *.pl, *.plh, *.plx, *.pm, *.t"},
    {"php", "*.php, *.php3, *.php4, *.php5, *.phtml"},
    {"po", "*.po"},
    {"pod", "*.pod"},
    {"postscript", "*.eps, *.ps"},
    {"protobuf", "*.proto"},
    {"ps", "*.cdxml, *.ps1, *.ps1xml, *.psd1, *.psm1"},
    {"puppet", "*.erb, *.pp, *.rb"},
    {"purs", "*.purs"},
    {"py", "*.py"},
    {"qmake", "*.prf, *.pri, *.pro"},
    {"qml", "*.qml"},
    {"r", "*.R, *.Rmd, *.Rnw, *.r"},
    {"racket", "*.rkt"},
    {"rdoc", "*.rdoc"},
    {"readme", "*README, README*"},
    {"red", "*.r, *.red, *.reds"},
    {"robot", "*.robot"},
    {"rst", "*.rst"},
    {"ruby", "*.gemspec, *.rb, *.rbw, .irbrc, Gemfile, Rakefile, config.ru"},
    {"rust", "*.rs"},
    {"sass", "*.sass, *.scss"},
    {"scala", "*.sbt, *.scala"},
    {"sh",
     "*.bash, *.bashrc, *.csh, *.cshrc, *.ksh, *.kshrc, *.sh, *.tcsh, *.zsh, .bash_login, .bash_logout, .bash_profile, "
     ".bashrc, .cshrc, .kshrc, .login, .logout, .profile, .tcshrc, .zlogin, .zlogout, .zprofile, .zshenv, .zshrc, "
     "bash_login, bash_logout, bash_profile, bashrc, profile, zlogin, zlogout, zprofile, zshenv, zshrc"},
    {"slim", "*.skim, *.slim, *.slime"},
    {"smarty", "*.tpl"},
    {"sml", "*.sig, *.sml"},
    {"soy", "*.soy"},
    {"spark", "*.spark"},
    {"sql", "*.psql, *.sql"},
    {"stylus", "*.styl"},
    {"sv", "*.h, *.sv, *.svh, *.v, *.vg"},
    {"svg", "*.svg"},
    {"swift", "*.swift"},
    {"swig", "*.def, *.i"},
    {"systemd",
     "*.automount, *.conf, *.device, *.link, *.mount, *.path, *.scope, *.service, *.slice, *.socket, *.swap, *.target, "
     "*.timer"},
    {"taskpaper", "*.taskpaper"},
    {"tcl", "*.tcl"},
    {"tex", "*.bib, *.cls, *.dtx, *.ins, *.ltx, *.sty, *.tex"},
    {"textile", "*.textile"},
    {"tf", "*.tf"},
    {"thrift", "*.thrift"},
    {"toml", "*.toml, Cargo.lock"},
    {"ts", "*.ts, *.tsx"},
    {"twig", "*.twig"},
    {"txt", "*.txt"},
    {"typoscript", "*.ts, *.typoscript"},
    {"vala", "*.vala"},
    {"vb", "*.vb"},
    {"vcl", "*.vcl"},
    {"verilog", "*.sv, *.svh, *.v, *.vh"},
    {"vhdl", "*.vhd, *.vhdl"},
    {"vim", "*.vim"},
    {"vimscript", "*.vim"},
    {"webidl", "*.idl, *.webidl, *.widl"},
    {"wiki", "*.mediawiki, *.wiki"},
    {"xml", "*.dtd, *.rng, *.sch, *.xhtml, *.xjb, *.xml, *.xml.dist, *.xsd, *.xsl, *.xslt"},
    {"xz", "*.txz, *.xz"},
    {"yacc", "*.y"},
    {"yaml", "*.yaml, *.yml"},
    {"yang", "*.yang"},
    {"z", "*.Z"},
    {"zig", "*.zig"},
    {"zsh", "*.zsh, .zlogin, .zlogout, .zprofile, .zshenv, .zshrc, zlogin, zlogout, zprofile, zshenv, zshrc"},
    {"zstd", "*.zst, *.zstd"},
};

// Counted from the table itself, so a row added there reaches every loop below. The extern
// declaration in the header gives this const external linkage; without it the name would be
// private to this file.
const std::size_t kFileTypeCount = std::size(kFileTypes);

namespace {

// Cuts a table row's list at each ", " and adds the pieces to globs without clearing it, which
// lets typeGlobs gather several types in one vector. For "*.agda, *.lagda" the separator is found
// at 6, so the first piece is 6 bytes long; start moves to 8, no further separator is found, and
// the rest, "*.lagda", is the last piece. A list with no separator gives one glob.
void appendGlobs(const char* list, std::vector<std::string>& globs) {
  const std::string text = list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(", ", start);
    // The second argument of substr is a length, not an end, hence the subtraction; npos takes all
    // that is left.
    globs.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return;
    // Steps over both the comma and the space. A comma without a space after it is no separator
    // and would stay inside a glob.
    start = comma + 2;
  }
}

// Gives false for an empty list, so with no refused types nothing is refused; for the same reason
// typeAllows has to ask separately whether chosen is empty. Case counts here, as patternApplies is
// left at its default: "*.r" does not match "a.R", which is why the table lists both forms where
// both are meant.
bool anyApplies(const std::vector<std::string>& globs, const std::string& relativePath) {
  for (const std::string& glob : globs) {
    if (patternApplies(glob, relativePath)) return true;
  }
  return false;
}

}  // namespace

// Adds to globs and never clears it, so a caller can resolve one name after another into the same
// vector. An unknown name, the empty one included, leaves globs as it was. With "all" the same
// glob can come in more than once ("*.cs" from both cs and csharp), which does not matter to a
// search that stops at the first match.
bool typeGlobs(const std::string& name, std::vector<std::string>& globs) {
  bool found = false;
  for (std::size_t i = 0; i < kFileTypeCount; ++i) {
    // The comparison is of text, not of pointers, because name is a std::string. The loop runs on
    // after a hit, since "all" has to collect from each row.
    if (name != kAllTypes && name != kFileTypes[i].name) continue;
    appendGlobs(kFileTypes[i].globs, globs);
    found = true;
  }
  return found;
}

// The text is built once, on the first call, and kept in a static, so the pointer stays valid
// after the return and the caller must not free it. Initialising a local static is thread-safe, so
// two threads may make the first call together.
const char* typeNameChoices() {
  static const std::string names = [] {
    std::string text;
    // Each name brings its own '|' after it and "all" comes last without one, so the text ends
    // "zstd|all" with no empty choice at the end.
    for (std::size_t i = 0; i < kFileTypeCount; ++i) text = text + kFileTypes[i].name + "|";
    return text + kAllTypes;
  }();
  return names.c_str();
}

// Rows come out in table order and nothing is sorted here, so a new type has to be put in its
// alphabetical place in the table. "all" is no row and gets no line.
std::string typeListText() {
  std::string text;
  for (std::size_t i = 0; i < kFileTypeCount; ++i) {
    text = text + kFileTypes[i].name + ": " + kFileTypes[i].globs + "\n";
  }
  return text;
}

// Resolves types before typesNot and stops at the first unknown name, so only one is reported even
// if several are wrong. On failure rules may already hold the globs of earlier names and should
// not be used; on success unknown is left untouched.
bool makeTypeRules(const std::vector<std::string>& types, const std::vector<std::string>& typesNot, TypeRules& rules,
                   std::string& unknown) {
  // Needed because typeGlobs only adds: globs from an earlier use of the same object would
  // otherwise stay in force.
  rules = TypeRules{};
  for (const std::string& name : types) {
    if (!typeGlobs(name, rules.chosen)) {
      unknown = name;
      return false;
    }
  }
  for (const std::string& name : typesNot) {
    if (!typeGlobs(name, rules.refused)) {
      unknown = name;
      return false;
    }
  }
  return true;
}

// The refused globs are asked first, and that order is what lets them win. With "all" chosen,
// "data.bin" is left out, as it matches no glob in the table; with "all" refused, it is among the
// files that remain.
bool typeAllows(const TypeRules& rules, const std::string& relativePath) {
  if (anyApplies(rules.refused, relativePath)) return false;
  // An empty chosen list means no type was asked for, so whatever was not refused passes.
  return rules.chosen.empty() || anyApplies(rules.chosen, relativePath);
}

}  // namespace tarnwick
