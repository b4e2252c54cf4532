#include "plv724/serial/TryPort.h"

platform::PortStatus TryPort(TCRsDrv& driver, const std::string& name) {
    platform::PortStatus status = platform::describePort(name);
    status.opens = driver.Open(name) == 0;
    const std::string failure = status.opens ? std::string() : driver.ErrorText;
    driver.Close();  // an open that failed part-way may hold the device
    if (!status.opens)
        platform::explainFailure(status, failure);
    return status;
}
