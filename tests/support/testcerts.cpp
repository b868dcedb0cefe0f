// Test certificates through the openssl command.
#include "tests/support/testcerts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace Orvik {
namespace VARN {
namespace Testing {

namespace {

// Runs openssl with `args` without a shell (no quoting of subjects or paths) and its output in
// `log`, which is copied to standard error when the command fails.
bool openssl(const std::vector<std::string> &args, const std::string &log) {
    std::vector<char *> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (std::string &arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        FILE *out = freopen(log.c_str(), "w", stdout);
        if (out) dup2(fileno(out), STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::ifstream in(log);
    std::fprintf(stderr, "openssl failed:\n%s\n",
                 std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    return false;
}

const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};

}  // namespace

bool TestCA::create(const std::string &folder, const std::string &name) {
    dir = folder;
    caCert = dir + "/" + name + ".pem";
    caKey = dir + "/" + name + ".key";
    std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", "/CN=VARN test CA " + name};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", caKey, "-out", caCert});
    return openssl(args, dir + "/" + name + ".log");
}

const std::string &TestCA::certFile() const { return caCert; }

bool TestCA::issue(const std::string &name, const std::string &altNames, ServerCertificate &out) const {
    std::string base = dir + "/" + name;
    out.certFile = base + ".pem";
    out.keyFile = base + ".key";
    std::string request = base + ".csr";
    std::string extensions = base + ".ext";
    std::ofstream(extensions) << "basicConstraints = CA:FALSE\n"
                                 "keyUsage = digitalSignature\n"
                                 "extendedKeyUsage = serverAuth\n"
                                 "subjectAltName = "
                              << altNames << "\n";

    std::vector<std::string> args = {"req", "-new", "-subj", "/CN=" + name};
    args.insert(args.end(), ecKey.begin(), ecKey.end());
    args.insert(args.end(), {"-keyout", out.keyFile, "-out", request});
    return openssl(args, base + ".log") &&
           openssl({"x509", "-req", "-days", "2", "-in", request, "-CA", caCert, "-CAkey", caKey,
                    "-CAcreateserial", "-extfile", extensions, "-out", out.certFile},
                   base + ".log");
}

bool makeTestCertificates(const std::string &dir, TestCA &ca, ServerCertificate &server) {
    return ca.create(dir) && ca.issue("server", "IP:127.0.0.1,DNS:localhost", server);
}

}  // namespace Testing
}  // namespace VARN
}  // namespace Orvik
