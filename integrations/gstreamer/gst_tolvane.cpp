// The GStreamer element "tolvane": an in-place video filter that sharpens the
// luma plane of planar YUV and gray video through the core, with the tolvane
// command's mapping between codes and comp0 (host/luma_planes.h). Chroma planes
// are never touched. Settings are properties, read under the object lock once
// per frame and handed to the core by value, so any number of elements with
// different settings run side by side.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <new>
#include <optional>
#include <string>

#include "host/luma_planes.h"
#include "integrations/common/sharpen_shell.h"
#include "integrations/common/tsan_lock.h"

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "0.01"
#endif

namespace {

using tolvane::host::LumaTable;
using tolvane::shell::LumaPlane;
namespace shell = tolvane::shell;

// Every format whose luma samples are whole bytes or little-endian pairs of
// bytes holding the code in their low bits: planar, semi-planar and packed
// 4:2:2 YUV and gray.
#define TOLVANE_GST_FORMATS                                                              \
  "{ GRAY8, GRAY16_LE, I420, YV12, Y41B, Y42B, Y444, NV12, NV21, NV16, NV61, NV24, "     \
  "YUY2, YVYU, UYVY, I420_10LE, I420_12LE, I422_10LE, I422_12LE, Y444_10LE, Y444_12LE, " \
  "Y444_16LE }"

// What the element keeps. Settings are guarded by the object lock; the rest
// belongs to the streaming side: set_info sets it and transform_frame_ip
// uses it (see StreamingTurn).
struct ElementState {
  shell::Settings settings = shell::DefaultSettings();
  std::optional<LumaTable> table;  ///< the negotiated format's scale
  shell::Scan scan = shell::Scan::kUnknown;
  shell::PlaneSharpener sharpener;
};

}  // namespace

G_BEGIN_DECLS
#define GST_TYPE_TOLVANE (gst_tolvane_get_type())
G_DECLARE_FINAL_TYPE(GstTolvane, gst_tolvane, GST, TOLVANE, GstVideoFilter)
G_END_DECLS

struct _GstTolvane {
  GstVideoFilter parent;
  ElementState* state;
};

G_DEFINE_TYPE(GstTolvane, gst_tolvane, GST_TYPE_VIDEO_FILTER)

GST_DEBUG_CATEGORY_STATIC(gst_tolvane_debug);
#define GST_CAT_DEFAULT gst_tolvane_debug

namespace {

enum Property { kPropAmount = 1, kPropRange, kPropThreshold, kPropPerField };

// The object lock, announced to ThreadSanitizer (see tsan_lock.h).
class ObjectLock {
 public:
  explicit ObjectLock(GstTolvane* self) : self_(self) {
    GST_OBJECT_LOCK(self_);
    shell::AnnounceAcquired(self_);
  }
  ~ObjectLock() {
    shell::AnnounceReleased(self_);
    GST_OBJECT_UNLOCK(self_);
  }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
  GstTolvane* self_;
};

// A turn of the streaming side with the element's state. GStreamer calls
// set_info and transform_frame_ip one at a time, under the sink pad's stream
// lock, and finalizes the element only after streaming has stopped; which
// thread streams may change from one run of a pipeline to the next. Those
// locks and the task's join are GLib's, which ThreadSanitizer cannot see, so
// each turn is announced on the state (tsan_lock.h): a turn then follows
// the one before it for ThreadSanitizer as it does in fact. Two turns that
// really overlapped would still be reported.
class StreamingTurn {
 public:
  explicit StreamingTurn(ElementState* state) : state_(state) { shell::AnnounceAcquired(state_); }
  ~StreamingTurn() { shell::AnnounceReleased(state_); }
  StreamingTurn(const StreamingTurn&) = delete;
  StreamingTurn& operator=(const StreamingTurn&) = delete;

 private:
  ElementState* state_;
};

GType PerFieldType() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue values[] = {
        {static_cast<gint>(shell::PerField::kAuto),
         "Automatic: on for interlaced video, off for progressive, on when the caps do not say",
         "auto"},
        {static_cast<gint>(shell::PerField::kOn),
         "On: the window takes rows of the pixel's own field only", "on"},
        {static_cast<gint>(shell::PerField::kOff), "Off: the window takes every row", "off"},
        {0, nullptr, nullptr},
    };
    g_once_init_leave(&type, g_enum_register_static("GstTolvanePerField", values));
  }
  return static_cast<GType>(type);
}

GParamSpec* SliderProperty(shell::Slider slider, const char* nick, const char* blurb) {
  const shell::SliderBounds bounds = shell::SliderOf(slider);
  return g_param_spec_int(bounds.name, nick, blurb, bounds.minimum, bounds.maximum, bounds.default_value,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                   GST_PARAM_MUTABLE_PLAYING));
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstTolvane* self = GST_TOLVANE(object);
  ObjectLock lock(self);
  shell::Settings& s = self->state->settings;
  switch (id) {
    case kPropAmount:
      s.amount = g_value_get_int(value);
      break;
    case kPropRange:
      s.range = g_value_get_int(value);
      break;
    case kPropThreshold:
      s.threshold = g_value_get_int(value);
      break;
    case kPropPerField:
      s.per_field = static_cast<shell::PerField>(g_value_get_enum(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstTolvane* self = GST_TOLVANE(object);
  ObjectLock lock(self);
  const shell::Settings& s = self->state->settings;
  switch (id) {
    case kPropAmount:
      g_value_set_int(value, s.amount);
      break;
    case kPropRange:
      g_value_set_int(value, s.range);
      break;
    case kPropThreshold:
      g_value_set_int(value, s.threshold);
      break;
    case kPropPerField:
      g_value_set_enum(value, static_cast<gint>(s.per_field));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
}

// The scan of the negotiated video, for per field auto. Interleaved video
// has two fields whatever their order (which y4mdec, for one, leaves to the
// buffers' flags), so any interleaved caps count as interlaced; mixed caps
// do not say.
shell::Scan ScanOf(const GstVideoInfo* info) {
  switch (GST_VIDEO_INFO_INTERLACE_MODE(info)) {
    case GST_VIDEO_INTERLACE_MODE_PROGRESSIVE:
      return shell::Scan::kProgressive;
    case GST_VIDEO_INTERLACE_MODE_INTERLEAVED:
      return shell::Scan::kInterlaced;
    default:
      return shell::Scan::kUnknown;
  }
}

gboolean SetInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in_info, GstCaps*, GstVideoInfo*) {
  GstTolvane* self = GST_TOLVANE(filter);
  const GstVideoInterlaceMode mode = GST_VIDEO_INFO_INTERLACE_MODE(in_info);
  if (mode == GST_VIDEO_INTERLACE_MODE_FIELDS || mode == GST_VIDEO_INTERLACE_MODE_ALTERNATE) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("tolvane needs whole frames, not separate fields"),
                      ("interlace mode %s", gst_video_interlace_mode_to_string(mode)));
    return FALSE;
  }
  const GstVideoFormatInfo* format = in_info->finfo;
  const int depth = GST_VIDEO_FORMAT_INFO_DEPTH(format, 0);
  // Gray video without a stated range is full range, like the command's gray
  // pictures; YUV without one is limited, GStreamer's own default.
  const GstVideoColorRange range = in_info->colorimetry.range;
  const bool full =
      range == GST_VIDEO_COLOR_RANGE_0_255 ||
      (range == GST_VIDEO_COLOR_RANGE_UNKNOWN && GST_VIDEO_FORMAT_INFO_IS_GRAY(format));
  // Errors and debug output take the object lock themselves: neither may
  // come while it is held.
  std::optional<LumaTable> table;
  try {
    table.emplace(depth, full);
  } catch (const std::bad_alloc&) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                      ("tolvane could not get memory for its luma table"), (nullptr));
    return FALSE;
  }
  const shell::Scan scan = ScanOf(in_info);
  GST_DEBUG_OBJECT(self, "%s, %d-bit %s range, %s", GST_VIDEO_FORMAT_INFO_NAME(format), depth,
                   full ? "full" : "limited",
                   scan == shell::Scan::kProgressive  ? "progressive"
                   : scan == shell::Scan::kInterlaced ? "interlaced"
                                                      : "scan unknown");
  ElementState* state;
  {
    ObjectLock lock(self);
    state = self->state;
  }
  StreamingTurn turn(state);
  state->table = std::move(table);
  state->scan = scan;
  return TRUE;
}

GstFlowReturn TransformFrameIp(GstVideoFilter* filter, GstVideoFrame* frame) {
  GstTolvane* self = GST_TOLVANE(filter);
  shell::Settings values;
  ElementState* state;
  {
    ObjectLock lock(self);
    values = self->state->settings;
    state = self->state;
  }
  StreamingTurn turn(state);
  if (!state->table) return GST_FLOW_NOT_NEGOTIATED;
  const tolvane::SharpenSettings settings = shell::ForFrame(values, state->scan);
  const LumaPlane plane{static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(frame, 0)),
                        GST_VIDEO_FRAME_COMP_STRIDE(frame, 0),
                        GST_VIDEO_FRAME_COMP_WIDTH(frame, 0),
                        GST_VIDEO_FRAME_COMP_HEIGHT(frame, 0),
                        GST_VIDEO_FRAME_COMP_PSTRIDE(frame, 0),
                        GST_VIDEO_FRAME_COMP_DEPTH(frame, 0) > 8 ? 2 : 1};
  if (!state->sharpener.Run(settings, *state->table, plane)) {
    GST_ELEMENT_ERROR(self, RESOURCE, NO_SPACE_LEFT,
                      ("tolvane could not get memory for a %dx%d frame", plane.width, plane.height),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

void Finalize(GObject* object) {
  GstTolvane* self = GST_TOLVANE(object);
  { ObjectLock lock(self); }
  { StreamingTurn turn(self->state); }
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(gst_tolvane_parent_class)->finalize(object);
}

}  // namespace

static void gst_tolvane_class_init(GstTolvaneClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);

  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;

  g_object_class_install_property(
      object_class, kPropAmount,
      SliderProperty(shell::Slider::kAmount, "Amount",
                     "Percent of a pixel's difference from its box mean that is added back"));
  g_object_class_install_property(
      object_class, kPropRange,
      SliderProperty(
          shell::Slider::kRange, "Range",
          "Half-width of the box window in pixels (2N + 1 pixels wide; 2N + 1 rows high, "
          "or per field (N + 1) / 2 rows each way of the pixel's own field)"));
  g_object_class_install_property(
      object_class, kPropThreshold,
      SliderProperty(shell::Slider::kThreshold, "Threshold",
                     "Pixels whose difference from the box mean is at most twice this (on the "
                     "4096-per-nominal-range luma scale) are left alone"));
  g_object_class_install_property(
      object_class, kPropPerField,
      g_param_spec_enum(
          "per-field", "Per field",
          "Take the window's rows from the pixel's own interlace field only, so the two "
          "fields of interlaced video never mix",
          PerFieldType(), static_cast<gint>(shell::PerField::kAuto),
          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                   GST_PARAM_MUTABLE_PLAYING)));

  gst_element_class_set_static_metadata(
      element_class, "Tolvane sharpen", "Filter/Effect/Video",
      "Sharpens the luma plane by a thresholded box-mean difference, bit-exact with the tolvane "
      "command; chroma is left untouched",
      "Tolvane developers");
  GstCaps* caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE(TOLVANE_GST_FORMATS));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  filter_class->set_info = SetInfo;
  filter_class->transform_frame_ip = TransformFrameIp;
  gst_type_mark_as_plugin_api(PerFieldType(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_tolvane_init(GstTolvane* self) {
  // GLib's own policy on an allocation that fails: stop here.
  self->state = new (std::nothrow) ElementState();
  if (self->state == nullptr) g_error("tolvane: out of memory");
  // Whatever thread streams next sees the state complete (tsan_lock.h).
  ObjectLock lock(self);
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(gst_tolvane_debug, "tolvane", 0, "Tolvane sharpening");
  return gst_element_register(plugin, "tolvane", GST_RANK_NONE, GST_TYPE_TOLVANE);
}

#define PACKAGE "tolvane"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tolvane,
                  "Tolvane: luma sharpening by a thresholded box-mean difference", plugin_init,
                  TOLVANE_VERSION, "unknown", "Tolvane", "Tolvane project")
