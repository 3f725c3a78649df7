// travcard serve on a journal that a PostgreSQL server keeps, against its
// SQLite file; the server is the one scripts/bench starts, named in
// TRAVCARD_BENCH_JOURNAL_SERVER (postgresql://user:password@127.0.0.1:port/,
// to which the database's name is added: journal_run2000,
// journal_two_instances and journal_failover, each created empty beforehand). The data source is the one ODBCSYSINI and
// ODBCINI select, the same for both journals.
//   run2000/journal:sqlite      order 2000 (1,714 Zebra tickets) through
//   run2000/journal:postgresql  POST /v1/print, from its first byte at the
//                               printer to its last: the measurement of
//                               bench_service's run2000/no_polls, once with
//                               each journal;
//   firstByte/two_instances     two services on one server journal and one
//                               printer, POST /v1/print of order 12345 to
//                               each in turn: from the request to the
//                               printer's first byte, median per instance
//                               (instance_a_ms, instance_b_ms);
//   failover                    the instance printing order 2000 to a
//                               printer taking 8 KB/s, order 12345 queued
//                               behind it, is killed (SIGKILL): the time to
//                               the first byte of order 12345 from the other
//                               instance; lease_expiry_s is when the killed
//                               instance's lease expired (from the kill, the
//                               server's clock), stall_limit_s what the taker
//                               waits beyond it (what the killed instance
//                               handed the printer is taken or dropped by
//                               then), past_stall_limit_s how long after that
//                               moment the byte came, over_goal_s how far the
//                               time is past the expiry plus 2 s (by the stall
//                               limit's wait, as the lease rule asks).
// A run printed twice, or one that never prints, fails the benchmark.

#include "bench/app/discarding_printer.h"
#include "bench/service/bench_service.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The printer's default stall limit, which a lease's taker waits beyond its expiry.
constexpr auto stallLimit = 30s;

// The server's database journal_NAME as a journal location.
std::string serverJournal(const std::string& name)
{
    const char* server = std::getenv("TRAVCARD_BENCH_JOURNAL_SERVER");
    return server ? std::string(server) + "journal_" + name : std::string();
}

bool skippedWithoutServer(benchmark::State& state)
{
    if (!std::getenv("TRAVCARD_BENCH_JOURNAL_SERVER")) {
        state.SkipWithError("needs a PostgreSQL server named in TRAVCARD_BENCH_JOURNAL_SERVER (scripts/bench)");
        return true;
    }
    return false;
}

// A print request of order with a request id no other run of the journal has.
std::string printBody(const std::string& order)
{
    static int requests = 0;
    return R"({"location":"ST","order":")" + order + R"(","quantity":1,"request_id":"shared bench )" +
           std::to_string(::getpid()) + "-" + std::to_string(++requests) + "\"}";
}

// POST /v1/print of order to the service at port: its run, or what went wrong.
std::int64_t postPrint(int port, const std::string& order)
{
    const HttpClient::Answer answer = HttpClient(port).send("POST", "/v1/print", printBody(order));
    static const std::regex runField("\"run\":([0-9]+)");
    std::smatch found;
    if (answer.status != 202 || !std::regex_search(answer.body, found, runField))
        throw std::runtime_error("POST /v1/print answered " + std::to_string(answer.status) + ": " + answer.body);
    return std::stoll(found[1].str());
}

// Waits until the run has ended, as the service at port tells it.
void awaitEnd(int port, std::int64_t run)
{
    const HttpClient::Answer seen = HttpClient(port).send("GET", "/v1/runs/" + std::to_string(run) + "?wait=30");
    if (seen.status != 200 || seen.body.find("\"ended\":\"") == std::string::npos)
        throw std::runtime_error("run " + std::to_string(run) + " did not end: " + seen.body);
}

// The printer's job, once ended; throws when it has none within timeout.
DiscardingPrinter::Job jobAt(const DiscardingPrinter& printer, std::size_t index, std::chrono::milliseconds timeout)
{
    const std::optional<DiscardingPrinter::Job> job = printer.job(index, timeout);
    if (!job)
        throw std::runtime_error("the printer got no job within " + std::to_string(timeout.count() / 1000) + " s");
    return *job;
}

// One service in a scratch folder of its own, its printer reading as fast as it can.
class OneService {
public:
    explicit OneService(const std::string& journal)
    {
        folder_.writeConfig(printer.address());
        service_.emplace(folder_, "service", journal);
        if (!service_->fault().empty())
            throw std::runtime_error(service_->fault());
        // The first run opens the printer queue's database session.
        const std::size_t job = printer.jobsEnded();
        const std::int64_t run = postPrint(port(), "12345");
        jobAt(printer, job, 1min);
        awaitEnd(port(), run);
    }
    int port() const { return service_->port(); }

    DiscardingPrinter printer;

private:
    ServiceFolder folder_;
    std::optional<Service> service_;
};

void run2000(benchmark::State& state, const char* database)
{
    static std::map<std::string, std::unique_ptr<OneService>> services;
    const bool onServer = database != std::string("sqlite");
    if (onServer && skippedWithoutServer(state))
        return;
    try {
        std::unique_ptr<OneService>& at = services[database];
        if (!at)
            at = std::make_unique<OneService>(onServer ? serverJournal(database) : std::string());
        for (auto _ : state) {
            const std::size_t index = at->printer.jobsEnded();
            const std::int64_t run = postPrint(at->port(), "2000");
            const DiscardingPrinter::Job job = jobAt(at->printer, index, 5min);
            state.SetIterationTime(seconds(job.lastByte - job.firstByte));
            awaitEnd(at->port(), run);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

// Two services from one folder, on one server journal and one printer.
class TwoServices {
public:
    TwoServices(const std::string& database, std::size_t bytesPerSecond) : printer(bytesPerSecond)
    {
        folder_.writeConfig(printer.address());
        for (int instance : {0, 1}) {
            services_[instance].emplace(folder_, instance == 0 ? "a" : "b", serverJournal(database));
            if (!services_[instance]->fault().empty())
                throw std::runtime_error(services_[instance]->fault());
        }
    }
    Service& operator[](int instance) { return *services_[instance]; }

    // Whether the instance's queue for the printer is at run (or waits for its printer's turn).
    bool printing(int instance, std::int64_t run)
    {
        const HttpClient::Answer listed = HttpClient(services_[instance]->port()).send("GET", "/v1/printers");
        const std::regex at("\"printing\":\\{\"run\":" + std::to_string(run) + "[,}]");
        return listed.status == 200 && std::regex_search(listed.body, at);
    }

    DiscardingPrinter printer;

private:
    ServiceFolder folder_;
    std::optional<Service> services_[2];
};

void firstByteTwoInstances(benchmark::State& state)
{
    if (skippedWithoutServer(state))
        return;
    std::vector<double> milliseconds[2];
    try {
        static TwoServices services("two_instances", 0);
        int instance = 0;
        for (auto _ : state) {
            const std::size_t index = services.printer.jobsEnded();
            const auto sent = Clock::now();
            const std::int64_t run = postPrint(services[instance].port(), "12345");
            const DiscardingPrinter::Job job = jobAt(services.printer, index, 1min);
            state.SetIterationTime(seconds(job.firstByte - sent));
            milliseconds[instance].push_back(inMilliseconds(job.firstByte - sent));
            awaitEnd(services[instance].port(), run);
            instance = 1 - instance;
        }
    } catch (const std::exception& error) {
        return state.SkipWithError(error.what());
    }
    state.counters["instance_a_ms"] = median(milliseconds[0]);
    state.counters["instance_b_ms"] = median(milliseconds[1]);
}

// What is left of the printer's lease, in ms by the server's clock (negative once expired).
std::optional<long long> leaseLeft(const std::string& journal, const std::string& printer)
{
    const std::string command = "timeout 10 psql -X -A -t -q '" + journal +
                                "' -c \"SELECT expires - CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)"
                                " FROM printer_leases WHERE printer = '" + printer + "'\" 2>/dev/null";
    FILE* psql = ::popen(command.c_str(), "r");
    if (!psql)
        return std::nullopt;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, psql) != nullptr;
    const int status = ::pclose(psql);
    if (!read || status != 0)
        return std::nullopt;
    return std::atoll(line);
}

void failover(benchmark::State& state)
{
    if (skippedWithoutServer(state))
        return;
    try {
        for (auto _ : state) {
            // Slow enough that order 2000 prints for a minute or more.
            TwoServices services("failover", 8192);
            const std::int64_t running = postPrint(services[0].port(), "2000");
            int printing = -1;
            for (const auto until = Clock::now() + 30s; printing < 0 && Clock::now() < until;) {
                std::this_thread::sleep_for(100ms);
                for (int instance : {0, 1})
                    if (services.printing(instance, running))
                        printing = instance;
            }
            if (printing < 0)
                return state.SkipWithError("neither instance began the first run");
            // The first run's tickets flow; the second waits behind it, taken by the other instance.
            std::this_thread::sleep_for(2s);
            const int other = 1 - printing;
            const std::int64_t queued = postPrint(services[other].port(), "12345");
            std::this_thread::sleep_for(2s);
            const std::size_t killedJob = services.printer.jobsEnded();
            const auto killed = Clock::now();
            services[printing].kill();
            const std::optional<long long> left = leaseLeft(serverJournal("failover"), services.printer.address());
            const DiscardingPrinter::Job job = jobAt(services.printer, killedJob + 1, 2min);
            const double took = seconds(job.firstByte - killed);
            awaitEnd(services[other].port(), queued);
            // Neither run may print again: the first was cut off, and ends interrupted.
            if (services.printer.job(killedJob + 2, 5s))
                return state.SkipWithError("the printer got a third job: a run printed twice");
            state.SetIterationTime(took);
            if (left) {
                const double expiry = static_cast<double>(*left) / 1000;
                state.counters["lease_expiry_s"] = expiry;
                state.counters["over_goal_s"] = took - (expiry + 2);
                state.counters["past_stall_limit_s"] = took - (expiry + seconds(stallLimit));
            }
            state.counters["stall_limit_s"] = seconds(stallLimit);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

}  // namespace

BENCHMARK_CAPTURE(run2000, journal:sqlite, "sqlite")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run2000, journal:postgresql, "run2000")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(firstByteTwoInstances)
    ->Name("firstByte/two_instances")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(failover)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
