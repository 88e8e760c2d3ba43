// The bundle's one exported entry: the host's factory call for an <embed> of our type.
#include <plugin/InspectionHostView.h>

#include <exception>

extern "C" __attribute__((visibility("default"))) webkit::WebPlugInView*
WebPlugInViewFactory_plugInViewWithArguments(const webkit::WebPlugInArguments* a_arguments);

extern "C" __attribute__((visibility("default"))) webkit::WebPlugInView*
WebPlugInViewFactory_plugInViewWithArguments(const webkit::WebPlugInArguments* a_arguments)
{
    if (a_arguments == nullptr)
        return nullptr;
    try {
        return lumo::InspectionHostView::plugInViewWithArguments(*a_arguments);
    } catch (const std::exception&) {
        return nullptr;
    }
}
