#ifndef PROVISIONINGSTATES_H
#define PROVISIONINGSTATES_H

// The steps and result codes of a provisioning run, as its status and response
// reports carry them.
namespace Provisioning {

enum State : int { Successful = 0, Running = 1, Failed = 2, Aborted = 3, SelectAccount = 4, Loading = 5 };
enum ResponseCode : int { Unreachable = 104, Refused = 105, NoSystemId = 106, Information = 107 };

} // namespace Provisioning

#endif // PROVISIONINGSTATES_H
