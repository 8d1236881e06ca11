/*
 * Settles one source's options in a single pass whose order matters. Compound format names are
 * checked against the profile first, then reduced to plain ones, then Auto is resolved, and only
 * after that are splitting, borders and panel view decided. The device record is loaded late, once
 * a custom size has been installed under its own key, and the last flags and size checks read that
 * record and the final format. A result must not be passed in again: a KFX run ends as format EPUB
 * with kfx set, and a second pass would clear kfx.
 */
#include "options/check_options.hpp"

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace pagelark {

namespace {

ProfileEntry profile_entry(const std::string& key) {
  auto entry = lookup_profile(key);
  if (!entry) {
    throw general_failure("Unknown device profile '" + key +
                          "'. Run tav-c2e --help for the list of profiles.");
  }
  return *entry;
}

// Size-limited formats: a 195 MB cap per file and automatic splitting unless the user split by
// folder.
void limit_size(ConversionOptions& o, const char* format) {
  // Replaces a size the user gave as well.
  o.targetsize = 195;
  o.format = format;
  if (o.batchsplit != 2) o.batchsplit = 1;
}

// Every format the steps below know; anything else would silently become an EPUB.
bool is_known_format(const std::string& format) {
  static const char* const KNOWN[] = {"Auto",      "MOBI",       "MOBI-PASSTHROUGH", "EPUB",
                                      "CBZ",       "KFX",        "MOBI+EPUB",        "PDF",
                                      "PDF-200MB", "EPUB-200MB", "MOBI+EPUB-200MB"};
  return std::find(std::begin(KNOWN), std::end(KNOWN), format) != std::end(KNOWN);
}

void no_panel_view(ConversionOptions& o) {
  o.panelview = false;
  o.hq = false;
}

}  // namespace

ConversionOptions checkOptions(ConversionOptions o) {
  o.panelview = true;
  o.iskindle = false;
  o.isKobo = false;
  o.bordersColor.reset();
  o.keep_epub = false;
  o.passthrough_destinations.clear();

  if (!is_known_format(o.format)) {
    throw user_warning("Unknown output format '" + o.format +
                       "'. Run tav-c2e --help for the list of formats.");
  }

  // Both ways of asking for passthrough end in the same state. This runs before the Kindle check,
  // so passthrough requested with format EPUB is refused for other devices too.
  if (o.format == "MOBI-PASSTHROUGH") {
    o.epub_passthrough = true;
    o.format = "MOBI";
  } else if (o.epub_passthrough) {
    o.format = "MOBI";
  }

  if (ProfilesKindle().contains(o.profile)) {
    o.iskindle = true;
  } else {
    o.isKobo = true;
  }
  if (o.lightnovel) o.noKepub = true;

  if (o.epub_passthrough && o.filefusion) {
    throw user_warning("EPUB book passthrough cannot be combined with File Fusion.");
  }
  // Must see the names before limit_size shortens them: EPUB-200MB is refused here, while plain
  // EPUB passes.
  if (!o.iskindle && (contains(o.format, "MOBI") || contains(o.format, "EPUB-200MB") ||
                      contains(o.format, "KFX"))) {
    throw user_warning("MOBI/Send to Kindle not supported for non-Kindle profiles");
  }

  if (o.format == "PDF-200MB") {
    limit_size(o, "PDF");
  } else if (o.format == "EPUB-200MB") {
    limit_size(o, "EPUB");
  } else if (o.format == "MOBI+EPUB-200MB") {
    o.keep_epub = true;
    limit_size(o, "MOBI");
  }
  // Zero counts as not given. Coming after the 200MB formats, this leaves their 195 alone.
  if (o.targetsize.value_or(0) == 0 && o.profile.starts_with("Rmk")) o.targetsize = 95;
  if (o.format == "MOBI+EPUB") {
    o.keep_epub = true;
    o.format = "MOBI";
  }
  o.kfx = false;

  if (o.format == "Auto") {
    if (o.profile == "KDX") {
      o.format = "CBZ";
    } else if (ProfilesKindle().contains(o.profile)) {
      o.format = "MOBI";
    } else if (ProfilesRemarkable().contains(o.profile)) {
      o.format = "PDF";
    } else {
      o.format = "EPUB";
    }
  }

  if (o.white_borders) o.bordersColor = "white";
  if (o.black_borders) o.bordersColor = "black";
  // Needs the settled format, so an Auto that became MOBI is split too, and must come before KFX
  // is renamed to EPUB below.
  if ((o.format == "MOBI" || o.format == "KFX") && o.batchsplit != 2) o.batchsplit = 1;

  const bool old_kindle =
      o.profile == "K1" || o.profile == "K2" || o.profile == "K34" || o.profile == "KDX";
  if (old_kindle) no_panel_view(o);
  if (!o.hq && !o.autoscale) o.panelview = false;
  if (o.webtoon) {
    no_panel_view(o);
    o.righttoleft = false;
    o.upscale = false;
    o.white_borders = true;
    o.bordersColor = "white";
  }
  if (o.profile == "OTHER") no_panel_view(o);
  if (contains(o.profile, "Ko")) no_panel_view(o);
  // KFX travels on as an EPUB plus the kfx flag. The check above admits it only for Kindle
  // profiles, so kindle_azw3 comes out true for it.
  if (o.format == "KFX") {
    o.targetsize = 195;
    o.format = "EPUB";
    o.kfx = true;
    o.panelview = false;
  }

  if (o.customwidth != 0 || o.customheight != 0) {
    // A side left at 0 keeps the device's value: width 1000 and height 0 give 1000 by base.height.
    // The base record has to be read before profile becomes Custom, the key the next lookup uses.
    const ProfileEntry base = profile_entry(o.profile);
    ProfileEntry custom{"Custom", o.customwidth != 0 ? o.customwidth : base.width,
                        o.customheight != 0 ? o.customheight : base.height, Palette16(),
                        base.gamma};
    install_custom_profile(custom);
    o.profile = "Custom";
  }
  o.profileData = profile_entry(o.profile);

  if (o.jpegquality.value_or(0) == 0) {
    o.jpegquality = (o.profile.starts_with("KS") || o.profile == "KCS") ? 90 : 85;
  }

  o.kindle_azw3 = o.iskindle && (contains(o.format, "MOBI") || contains(o.format, "EPUB"));
  o.kindle_scribe_azw3 = o.profile.starts_with("KS") && o.kindle_azw3;
  o.webp_output = o.format != "PDF" && !o.kindle_azw3 && o.webp;

  // profileData is the record's own copy, so these adjustments never touch the shared table.
  if (o.profile == "KDX" && o.format == "CBZ") o.profileData.height = 1200;
  // A width of 2000 becomes 1920, while 1800 stays.
  if (o.kindle_scribe_azw3) o.profileData.width = std::min(o.profileData.width, 1920);

  // Pages cannot be fitted to a screen without a size.
  if (o.profileData.width < 0 || o.profileData.height < 0) {
    // Negative custom sides can get this far because the switch table bounds them only from above.
    throw user_warning("Screen size " + std::to_string(o.profileData.width) + " x " +
                       std::to_string(o.profileData.height) +
                       " is not valid: width and height must be positive.");
  }
  if (o.profileData.width == 0 || o.profileData.height == 0) {
    throw user_warning(
        "Target resolution is not set! Give the screen size with --customwidth and "
        "--customheight, or choose a device profile with --profile.");
  }
  return o;
}

}  // namespace pagelark
