#include "codec/lzma_choice.h"

#include <algorithm>
#include <functional>
#include <numeric>

#include "base/side_by_side.h"

namespace packer {
namespace {

constexpr int kFittedLevel = 9;
constexpr std::uint32_t kTrialPreset = 1;
// The figures behind each of these settings are in docs/performance.md.
// A sample as small as still chooses the bits a trial on all of the data would.
constexpr std::size_t kSamplePieces = 16;
constexpr std::size_t kSamplePieceBytes = std::size_t{16} << 10;
// A stream whose dictionary is this many times as long as itself is searched with hash chains,
// whose time does not go to the dictionary as the binary trees' does, and this deep.
constexpr std::size_t kChainsDictionaryRatio = 4;
constexpr std::uint32_t kChainDepth = 250;
// A stream searched with binary trees goes on from this much of its dictionary's end, where a
// residue finds its names (the export table); the decoder may hold more than the encoder saw.
constexpr std::size_t kTreeDictionary = std::size_t{1} << 20;
// A match this long is taken as it comes, as xz's extreme preset does: symbol tables repeat far
// longer strings than preset 9's 64 bytes. (Hash chains would search longer for it.)
constexpr std::uint32_t kLongMatch = 273;
// An image (code, data and DWARF) takes a shorter match as it comes: as small, as quick.
constexpr std::uint32_t kImageLongMatch = 128;
// A search of the match finder as deep as it was worth.
constexpr std::uint32_t kDeepSearch = 1000;
// How many of the bits that --best's trial at preset 9 finds smallest are compressed in full.
constexpr std::size_t kFinalists = 1;
// -9 compresses a stream of at most this many bytes, its dictionary counted, in full with the
// trial's two smallest bits, which wins back what a trial at preset 1 misjudges on small files;
// larger ones take the trial's word.
constexpr std::size_t kSecondRunBytes = std::size_t{1} << 20;
// A trial at preset 1 takes about a third of preset 9's time per byte.
constexpr double kTrialCost = 0.3;

// One compression: of which form, of what, with what, and what it made.
struct Run {
    std::size_t form = 0;
    ByteView data;
    CompressRequest request;
    Bytes stream;
};

// Compresses each run, up to threads at once, each filling the part of progress its size gives it.
void RunAll(std::vector<Run>& runs, const CompressFunction& compress, unsigned threads, const ProgressShare& progress)
{
    if (runs.empty())
        progress.FillAll();
    std::vector<double> sizes;
    for (const Run& run : runs)
        sizes.push_back(static_cast<double>(run.data.size()));
    const std::vector<ProgressShare> parts = progress.Split(sizes);
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].request.progress = parts[i];
        jobs.push_back([&runs, &compress, i] { runs[i].stream = compress(runs[i].data, runs[i].request); });
    }
    RunSideBySide(threads, jobs);
}

// The first of the smallest among runs [from, to).
const Run& Smallest(const std::vector<Run>& runs, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    return *std::min_element(runs.begin() + static_cast<std::ptrdiff_t>(from),
                             runs.begin() + static_cast<std::ptrdiff_t>(std::min(to, runs.size())),
                             [](const Run& a, const Run& b) { return a.stream.size() < b.stream.size(); });
}

CompressedForm Kept(const Run& run)
{
    return {run.form, run.stream};
}

Run Compression(std::size_t form, ByteView data, CompressRequest request, const LzmaSettings& settings)
{
    request.lzma = settings;
    return {form, data, request, {}};
}

// The bits of candidates [first, end) on the sample of one form; the trial has no dictionary,
// whose cost would be all of its time.
void AddTrials(std::size_t form, ByteView sample, const CompressRequest& request, std::uint32_t preset,
               std::vector<Run>& trials, std::size_t first = 0, std::size_t end = std::size(kLzmaBitCandidates))
{
    CompressRequest trial = request;
    trial.lzmaDictionary = {};
    for (std::size_t i = first; i < end; ++i)
        trials.push_back(Compression(form, sample, trial, {preset, false, kLzmaBitCandidates[i]}));
}

// The trials of every form at preset 1, form by form, each in the order of the candidates.
std::vector<Run> QuickTrials(const std::vector<Bytes>& samples, const CompressRequest& request)
{
    std::vector<Run> trials;
    for (std::size_t form = 0; form < samples.size(); ++form)
        AddTrials(form, samples[form], request, kTrialPreset, trials);
    return trials;
}

// -9's trials at preset 1: of several forms, each with the first candidate's bits, then the
// smallest form with the others' (the forms differ by more than the bits make: a residue's
// columns by about 15%); the trials of that one form, in the order of the candidates.
std::vector<Run> FormThenBitsTrials(const std::vector<Bytes>& samples, const CompressRequest& request,
                                    const CompressFunction& compress, unsigned threads, const ProgressShare& progress)
{
    const std::vector<ProgressShare> parts = progress.Split(
        {samples.size() > 1 ? static_cast<double>(samples.size()) : 0, std::size(kLzmaBitCandidates) - 1.0});
    std::vector<Run> firsts;
    for (std::size_t form = 0; form < samples.size() && samples.size() > 1; ++form)
        AddTrials(form, samples[form], request, kTrialPreset, firsts, 0, 1);
    RunAll(firsts, compress, threads, parts[0]);
    std::vector<Run> trials;
    if (!firsts.empty())
        trials.push_back(Smallest(firsts));
    const std::size_t form = firsts.empty() ? 0 : trials.front().form;
    std::vector<Run> others;
    AddTrials(form, samples[form], request, kTrialPreset, others, trials.size());
    RunAll(others, compress, threads, parts[1]);
    trials.insert(trials.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return trials;
}

// A form compressed in full with bits: hash chains where the dictionary far outweighs the data,
// else binary trees through the dictionary's last bytes only.
Run Fitted(std::size_t form, ByteView data, CompressRequest request, const LzmaBits& bits)
{
    LzmaSettings settings{request.lzma.preset, false, bits};
    if (request.lzmaDictionary.size() > kChainsDictionaryRatio * data.size()) {
        settings.chains = true;
        settings.depth = kChainDepth;
    } else if (!request.lzmaDictionary.empty()) {
        settings.niceLength = kLongMatch;
        request.lzmaDictionary = request.lzmaDictionary.last(std::min(request.lzmaDictionary.size(), kTreeDictionary));
    } else {
        settings.niceLength = kImageLongMatch;
    }
    return Compression(form, data, request, settings);
}

std::vector<Bytes> Samples(const std::vector<ByteView>& forms)
{
    std::vector<Bytes> samples;
    for (ByteView form : forms)
        samples.push_back(LzmaSample(form));
    return samples;
}

double TrialWeight(const std::vector<Bytes>& samples, double cost)
{
    const auto bytes = std::accumulate(samples.begin(), samples.end(), std::size_t{0},
                                       [](std::size_t sum, const Bytes& sample) { return sum + sample.size(); });
    return static_cast<double>(bytes * std::size(kLzmaBitCandidates)) * cost;
}

double FormsWeight(const std::vector<ByteView>& forms)
{
    double bytes = 0;
    for (ByteView form : forms)
        bytes += static_cast<double>(form.size());
    return bytes;
}

CompressedForm EveryFormInFull(const std::vector<ByteView>& forms, const CompressRequest& request,
                               const CompressFunction& compress, unsigned threads)
{
    std::vector<Run> runs;
    for (std::size_t form = 0; form < forms.size(); ++form)
        runs.push_back({form, forms[form], request, {}});
    RunAll(runs, compress, threads, request.progress);
    return Kept(Smallest(runs));
}

// The trial's smallest form and bits, and for a small stream the second smallest too, each in full.
std::vector<Run> FittedFinalists(const std::vector<ByteView>& forms, std::vector<Run> trials,
                                 const CompressRequest& request)
{
    std::stable_sort(trials.begin(), trials.end(),
                     [](const Run& a, const Run& b) { return a.stream.size() < b.stream.size(); });
    const std::size_t work = forms[trials[0].form].size() + request.lzmaDictionary.size();
    const bool second = trials.size() > 1 && work <= kSecondRunBytes;
    std::vector<Run> runs;
    for (std::size_t i = 0; i < (second ? 2u : 1u); ++i)
        runs.push_back(Fitted(trials[i].form, forms[trials[i].form], request, trials[i].request.lzma.bits));
    return runs;
}

// What -9 compresses in full, run: the trial's smallest form and bits (for a small stream the
// second smallest bits of that form too).
std::vector<Run> Level9Runs(const std::vector<ByteView>& forms, const std::vector<Bytes>& samples,
                            const CompressRequest& request, const CompressFunction& compress, unsigned threads,
                            const ProgressShare& progress)
{
    const double fullWeight = static_cast<double>(forms.front().size());
    const std::vector<ProgressShare> phases = progress.Split({TrialWeight(samples, kTrialCost), fullWeight});
    std::vector<Run> full =
        FittedFinalists(forms, FormThenBitsTrials(samples, request, compress, threads, phases[0]), request);
    RunAll(full, compress, threads, phases[1]);
    return full;
}

CompressedForm FittedToData(const std::vector<ByteView>& forms, const CompressRequest& request,
                            const CompressFunction& compress, unsigned threads)
{
    return Kept(Smallest(Level9Runs(forms, Samples(forms), request, compress, threads, request.progress)));
}

bool AlreadyRun(const std::vector<Run>& runs, const Run& run)
{
    return std::any_of(runs.begin(), runs.end(),
                       [&](const Run& done) { return done.form == run.form && done.request.lzma == run.request.lzma; });
}

// What -9 would compress of each form alone, form by form: among them whatever -9 compresses
// (which tries the other candidates' bits on its smallest form only).
std::vector<Run> FittedForms(const std::vector<ByteView>& forms, const std::vector<Run>& trials,
                             const CompressRequest& request)
{
    const auto perForm = static_cast<std::ptrdiff_t>(std::size(kLzmaBitCandidates));
    std::vector<Run> runs;
    for (std::size_t form = 0; form < forms.size(); ++form) {
        const auto first = trials.begin() + static_cast<std::ptrdiff_t>(form) * perForm;
        for (Run& run : FittedFinalists(forms, std::vector<Run>(first, first + perForm), request))
            runs.push_back(std::move(run));
    }
    return runs;
}

// The bits that --best's trial at preset 9 on the sample of the fitted run's form finds
// smallest, in full, unless that was done.
std::vector<Run> Finalists(const Run& fitted, ByteView sample, const CompressRequest& request,
                           const CompressFunction& compress, unsigned threads, const ProgressShare& trialProgress,
                           const std::vector<Run>& done)
{
    std::vector<Run> ranking;
    AddTrials(fitted.form, sample, request, request.lzma.preset, ranking);
    RunAll(ranking, compress, threads, trialProgress);
    std::stable_sort(ranking.begin(), ranking.end(),
                     [](const Run& a, const Run& b) { return a.stream.size() < b.stream.size(); });
    std::vector<Run> finalists;
    for (std::size_t i = 0; i < std::min(kFinalists, ranking.size()); ++i) {
        Run finalist = Fitted(fitted.form, fitted.data, request, ranking[i].request.lzma.bits);
        if (!AlreadyRun(done, finalist))
            finalists.push_back(std::move(finalist));
    }
    return finalists;
}

// The smallest run's settings once more with a deeper search (which also wins back what -9's
// shallower hash chains lose).
Run Deeper(const Run& best)
{
    LzmaSettings deeper = best.request.lzma;
    deeper.depth = kDeepSearch;
    return Compression(best.form, best.data, best.request, deeper);
}

// Compresses the runs and adds them to those done.
void RunMore(std::vector<Run>&& more, const CompressFunction& compress, unsigned threads, const ProgressShare& progress,
             std::vector<Run>& done)
{
    RunAll(more, compress, threads, progress);
    done.insert(done.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

CompressedForm BestOfMore(const std::vector<ByteView>& forms, const CompressRequest& request,
                          const CompressFunction& compress, unsigned threads)
{
    const std::vector<Bytes> samples = Samples(forms);
    const double all = FormsWeight(forms);
    const double full = all / static_cast<double>(forms.size());
    const double sample = TrialWeight(samples, 1.0) / static_cast<double>(forms.size());
    const std::vector<ProgressShare> phases =
        request.progress.Split({TrialWeight(samples, kTrialCost), all, sample, kFinalists * full, full});
    std::vector<Run> trials = QuickTrials(samples, request);
    RunAll(trials, compress, threads, phases[0]);
    std::vector<Run> runs;
    RunMore(FittedForms(forms, trials, request), compress, threads, phases[1], runs);
    const Run& fitted = Smallest(runs);
    RunMore(Finalists(fitted, samples[fitted.form], request, compress, threads, phases[2], runs), compress, threads,
            phases[3], runs);
    RunMore({Deeper(Smallest(runs))}, compress, threads, phases[4], runs);
    return Kept(Smallest(runs));
}

}  // namespace

Bytes LzmaSample(ByteView data)
{
    if (data.size() <= kSamplePieces * kSamplePieceBytes)
        return Bytes(data.begin(), data.end());
    const std::size_t step = data.size() / kSamplePieces;
    Bytes sample;
    for (std::size_t piece = 0; piece < kSamplePieces; ++piece)
        Append(sample, data.subspan(piece * step, kSamplePieceBytes));
    return sample;
}

CompressedForm SmallestStream(const std::vector<ByteView>& forms, const CompressRequest& request,
                              const CompressFunction& compress, unsigned threads)
{
    if (request.method != Method::Lzma || request.level < kFittedLevel)
        return EveryFormInFull(forms, request, compress, threads);
    return request.level == kMaxLevel ? BestOfMore(forms, request, compress, threads)
                                      : FittedToData(forms, request, compress, threads);
}

}  // namespace packer
