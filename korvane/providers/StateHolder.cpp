#include "providers/StateHolder.h"

StateHolderBase::~StateHolderBase() = default;
