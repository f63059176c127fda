// A small program over orvex's public headers: indexes a file of scores, then reads it through
// the dataset, a cache, a shuffled view and folds. Prints "orvex consumer: ok" when every check
// holds; otherwise names the first that failed and exits with status 1.
//
// Usage: orvex_consumer <scratch folder>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <istream>
#include <random>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvex/cache.hpp"
#include "orvex/indexed_dataset.hpp"
#include "orvex/partition.hpp"
#include "orvex/tabular.hpp"

namespace {

// One line of the file. ScoreParser::read fills both fields.
struct Score {
    std::string name;
    int points = 0;
};

// "name,points" lines after a header line.
struct ScoreParser {
    using record_type = Score;
    // Takes the line end along with the header, so record 0 begins at the very next byte.
    void readBegin(std::istream& in) const {
        std::string header;
        std::getline(in, header);
    }
    // getline consumes the comma without storing it, and the extraction of the points stops before
    // the line end, which is left for readSeparator.
    void read(std::istream& in, Score& score) const {
        std::getline(in, score.name, ',');
        in >> score.points;
    }
    // Skipping white space sets eofbit once it runs into the end of the file, so the line end
    // after "flo,8" gives false and the earlier ones give true.
    bool readSeparator(std::istream& in) const {
        in >> std::ws;
        return !in.eof();
    }
};
static_assert(orvex::RecordParser<ScoreParser>);

// Throws instead of exiting, so that the handler in main prints `what` and returns 1.
void check(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: orvex_consumer <scratch folder>\n";
        return 2;
    }
    try {
        const std::string folder = argv[1];
        const std::vector<Score> scores = {{"ada", 7}, {"bo", 3}, {"cy", 9}, {"di", 1}, {"ed", 5}, {"flo", 8}};
        {
            // The enclosing block closes the stream, and so flushes the scores, before the dataset
            // opens the file.
            std::ofstream out(folder + "/scores.csv");
            out << "name,points\n";
            for (const Score& s : scores) out << s.name << ',' << s.points << '\n';
        }
        const auto dataset = orvex::make_indexed_dataset(ScoreParser{}, folder + "/scores.csv", folder + "/scores.idx");
        check(dataset.size() == 6, "six records indexed");
        check(dataset.begin()[2].name == "cy", "random access");

        std::vector<std::string> backwards;
        for (const Score& s : std::views::reverse(dataset)) backwards.push_back(s.name);
        check(backwards == std::vector<std::string>{"flo", "ed", "di", "cy", "bo", "ada"}, "reverse view");

        auto pages = orvex::cache(dataset.begin(), dataset.end(), 2, 2);
        int total = 0;
        for (const Score& s : pages) total += s.points;
        // 7 + 3 + 9 + 1 + 5 + 8 = 33.
        check(total == 33, "walk through the cache");

        std::mt19937 engine(42);
        const auto shuffled = orvex::packed_shuffle(dataset.begin(), dataset.end(), 2, engine);
        const orvex::partition::KFold folds(shuffled.begin(), shuffled.end(), 3);
        int foldTotal = 0;
        for (std::uint32_t k = 0; k < 3; ++k) {
            // Six records in three folds make two each, whatever order the shuffle gave them.
            check(folds.end(k) - folds.begin(k) == 2, "folds of two");
            for (auto it = folds.begin(k); it != folds.end(k); ++it) foldTotal += it->points;
        }
        check(foldTotal == 33, "folds of the shuffled view cover every record once");

        const auto best = std::ranges::max_element(shuffled, {}, &Score::points);
        // index() is the position in the dataset, not in the shuffled view: "cy" is record 2 under
        // any shuffle. Its 9 points are the only maximum, so the result does not depend on the
        // engine either.
        check(best->name == "cy" && best.index() == 2, "best score through the view");
        std::cout << "orvex consumer: ok\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "orvex consumer: " << error.what() << '\n';
        return 1;
    }
}
